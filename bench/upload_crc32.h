/* CRC-32 (the one of zlib, PHP's "crc32b", Go's hash/crc32 and Node's
 * zlib.crc32), by which the upload benchmark's contenders report the bytes
 * they stored, and a temporary file without a name, as the contenders that
 * write C store their files. Header-only: each program of the benchmark is
 * one source. */
#ifndef PLAINCGI_BENCH_UPLOAD_CRC32_H
#define PLAINCGI_BENCH_UPLOAD_CRC32_H

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static inline uint32_t bench_crc32(uint32_t crc, const void *data, size_t length) {
    static uint32_t table[256];
    if (table[1] == 0) {
        for (uint32_t byte = 0; byte < 256; ++byte) {
            uint32_t value = byte;
            for (int bit = 0; bit < 8; ++bit)
                value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1)));
            table[byte] = value;
        }
    }
    const unsigned char *bytes = (const unsigned char *)data;
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

/* CRC-32 of what `fd` holds from offset 0; -1 (as uint64_t) on a read error. */
static inline uint64_t bench_crc32_fd(int fd) {
    static char buffer[1 << 16];
    uint32_t crc = 0;
    off_t offset = 0;
    for (;;) {
        ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got < 0) return (uint64_t)-1;
        if (got == 0) return crc;
        crc = bench_crc32(crc, buffer, (size_t)got);
        offset += got;
    }
}

/* A new file in $TMPDIR (else /tmp) that has no name, for writing. */
static inline int bench_unnamed_file(void) {
    const char *dir = getenv("TMPDIR");
    if (dir == NULL || *dir == '\0') dir = "/tmp";
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    char path[4096];
    size_t length = strlen(dir);
    if (length + sizeof "/bench-upload.XXXXXX" > sizeof path) return -1;
    memcpy(path, dir, length);
    memcpy(path + length, "/bench-upload.XXXXXX", sizeof "/bench-upload.XXXXXX");
    fd = mkostemp(path, O_CLOEXEC);
    if (fd >= 0) unlink(path);
    return fd;
}

/* Writes all `length` bytes; 0 on success. */
static inline int bench_write_all(int fd, const void *data, size_t length) {
    const char *bytes = (const char *)data;
    while (length > 0) {
        ssize_t put = write(fd, bytes, length);
        if (put <= 0) return -1;
        bytes += put;
        length -= (size_t)put;
    }
    return 0;
}

#endif
