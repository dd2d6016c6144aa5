/* The capture file that plaincgi-capture writes and plaincgi-replay reads.
 *
 * Every number is unsigned and big-endian, of a fixed width, so that a file
 * written on a 32-bit little-endian router reads the same on a 64-bit desk:
 *
 *   magic     8 bytes  89 50 43 47 49 0d 0a 1a  ("\x89PCGI\r\n\x1a")
 *   version   4 bytes  1
 *   flags     4 bytes  bit 0: the body was not stored (over the limit)
 *   count     4 bytes  the number of environment variables
 *   count times:
 *     name length  4 bytes, the name's bytes
 *     value length 4 bytes, the value's bytes
 *   body length 8 bytes  the bytes the program was given on its input
 *   the body's bytes, unless flag bit 0 is set; then the file ends here
 *
 * The file ends exactly after the last field; anything after it, or less,
 * makes it unreadable. The magic's high byte, CR, LF and ^Z show at once a
 * file that went through a text conversion. */
#ifndef PLAINCGI_CAPTURE_FORMAT_H
#define PLAINCGI_CAPTURE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#define CAPTURE_MAGIC "\x89PCGI\r\n\x1a"
#define CAPTURE_MAGIC_SIZE 8
#define CAPTURE_VERSION 1u
#define CAPTURE_BODY_NOT_STORED 1u
#define CAPTURE_HEADER_SIZE (CAPTURE_MAGIC_SIZE + 12)

/* What either tool reads, well above what a web server hands a CGI
 * program and well below what would strain a router's memory: the whole
 * environment is kept in memory by both tools. */
#define CAPTURE_MAX_VARIABLES 4096u
#define CAPTURE_MAX_NAME 1024u
#define CAPTURE_MAX_VALUE (128u * 1024u)
#define CAPTURE_MAX_ENVIRONMENT (4u * 1024u * 1024u)

/* Linux's execve gives a program no environment string ("NAME=VALUE" and
 * its zero byte) over 32 pages. Pages of 4 KiB are the smallest it runs
 * on, so plaincgi-capture records no variable over this, and every Linux
 * machine can replay what it records; a router whose kernel has larger
 * pages may hand its programs more. */
#define CAPTURE_MAX_STRING (32u * 4096u)

static inline void be_put32(unsigned char *out, uint32_t value) {
    out[0] = (unsigned char)(value >> 24);
    out[1] = (unsigned char)(value >> 16);
    out[2] = (unsigned char)(value >> 8);
    out[3] = (unsigned char)value;
}

static inline void be_put64(unsigned char *out, uint64_t value) {
    be_put32(out, (uint32_t)(value >> 32));
    be_put32(out + 4, (uint32_t)value);
}

static inline uint32_t be_get32(const unsigned char *in) {
    return (uint32_t)in[0] << 24 | (uint32_t)in[1] << 16 | (uint32_t)in[2] << 8 | (uint32_t)in[3];
}

static inline uint64_t be_get64(const unsigned char *in) {
    return (uint64_t)be_get32(in) << 32 | be_get32(in + 4);
}

#endif
