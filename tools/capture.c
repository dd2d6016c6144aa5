/* plaincgi-capture: runs in a CGI program's place, writes the request it was
 * given (environment and body) to a new file, and runs the program on the
 * same request, passing its answer and exit status through.
 *
 *   plaincgi-capture [-o DIR] [-m BYTES] [--] PROGRAM [ARG...]
 *
 * The file format is described in capture_format.h and plaincgi-capture(1).
 * The capture file is written under a name nobody else sees (O_TMPFILE, or
 * a hidden temporary name) and given its own name only once it is complete,
 * so that a crash or a full disk never leaves half a capture behind. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "capture_format.h"
#include "print_escaped.h"
#include "run_program.h"

extern char **environ;

static const char program_name[] = "plaincgi-capture";

/* Bodies up to this size are stored; larger ones go to the program all the
 * same, and the file records only their length. */
#define DEFAULT_BODY_LIMIT (8u * 1024u * 1024u)

struct capture {
    int dir;
    int fd;
    int failed;     /* a write failed: the capture is dropped */
    int named_temp; /* no O_TMPFILE here: temp_name is on disk */
    char temp_name[64];
    char name[64];
    unsigned char buffer[16384];
    size_t buffered;
    uint64_t size;        /* bytes written, buffered ones included */
    uint64_t body_offset; /* where the body length goes */
};

static void usage(void) {
    fprintf(stderr, "usage: %s [-o DIR] [-m BYTES] [--] PROGRAM [ARG...]\n", program_name);
    exit(2);
}

static void warn_errno(const char *what) {
    fprintf(stderr, "%s: %s: %s\n", program_name, what, strerror(errno));
}

/* A decimal number of at most 19 digits (so that it fits in 63 bits), or -1. */
static int64_t parse_length(const char *text) {
    int64_t value = 0;
    size_t digits = 0;
    if (text == NULL || *text == '\0') return -1;
    for (; *text != '\0'; text++, digits++) {
        if (*text < '0' || *text > '9' || digits == 18) return -1;
        value = value * 10 + (*text - '0');
    }
    return value;
}

/* --- the capture file --- */

static int write_all(int fd, const unsigned char *bytes, size_t size) {
    while (size > 0) {
        ssize_t done = write(fd, bytes, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return -1;
        bytes += done;
        size -= (size_t)done;
    }
    return 0;
}

static void capture_flush(struct capture *capture) {
    if (!capture->failed && write_all(capture->fd, capture->buffer, capture->buffered) != 0) {
        warn_errno("writing the capture");
        capture->failed = 1;
    }
    capture->buffered = 0;
}

static void capture_put(struct capture *capture, const void *bytes, size_t size) {
    const unsigned char *next = bytes;
    capture->size += size;
    while (size > 0 && !capture->failed) {
        size_t room = sizeof capture->buffer - capture->buffered;
        size_t part = size < room ? size : room;
        memcpy(capture->buffer + capture->buffered, next, part);
        capture->buffered += part;
        next += part;
        size -= part;
        if (capture->buffered == sizeof capture->buffer) capture_flush(capture);
    }
}

static void capture_put32(struct capture *capture, uint32_t value) {
    unsigned char bytes[4];
    be_put32(bytes, value);
    capture_put(capture, bytes, sizeof bytes);
}

/* Opens a file in DIR that has no name yet: O_TMPFILE where the kernel and
 * the file system have it, else a hidden name that only this process uses. */
static int capture_open(struct capture *capture, const char *dir) {
    capture->dir = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (capture->dir < 0) {
        fprintf(stderr, "%s: %s: %s\n", program_name, dir, strerror(errno));
        return -1;
    }
    capture->fd = openat(capture->dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    for (unsigned attempt = 0; capture->fd < 0 && attempt < 100; attempt++) {
        capture->named_temp = 1;
        snprintf(capture->temp_name, sizeof capture->temp_name, ".plaincgi-capture-%ld-%u.part",
                 (long)getpid(), attempt);
        capture->fd = openat(capture->dir, capture->temp_name,
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (capture->fd < 0 && errno != EEXIST) break;
    }
    if (capture->fd < 0) {
        fprintf(stderr, "%s: %s: %s\n", program_name, dir, strerror(errno));
        return -1;
    }
    /* The mode is exactly 0600, whatever the umask left of it. */
    if (fchmod(capture->fd, 0600) != 0) capture->failed = 1;
    return 0;
}

static void capture_discard(struct capture *capture) {
    if (capture->named_temp) unlinkat(capture->dir, capture->temp_name, 0);
    close(capture->fd);
    capture->fd = -1;
}

/* Whether the environment can be captured: within the format's limits,
 * and every variable one that execve passes on whatever the replaying
 * machine's page size, so that a capture never holds a request that
 * cannot be run again. Says why not, on the standard error. */
static int environment_fits(void) {
    uint32_t count = 0;
    size_t total = 0;
    for (char **entry = environ; *entry != NULL; entry++) {
        const char *equals = strchr(*entry, '=');
        if (equals == NULL) continue;
        size_t name_size = (size_t)(equals - *entry), value_size = strlen(equals + 1);
        if (name_size + value_size + 2 > CAPTURE_MAX_STRING) {
            fprintf(stderr, "%s: ", program_name);
            print_escaped(stderr, *entry, name_size, 0);
            fprintf(stderr,
                    ": a variable of %zu bytes with its name, over the %u a program can be "
                    "given; not captured\n",
                    name_size + value_size + 2, CAPTURE_MAX_STRING);
            return 0;
        }
        if (name_size == 0 || name_size > CAPTURE_MAX_NAME || count == CAPTURE_MAX_VARIABLES ||
            name_size + value_size > CAPTURE_MAX_ENVIRONMENT - total) {
            fprintf(stderr, "%s: the environment is larger than a capture holds; not captured\n",
                    program_name);
            return 0;
        }
        total += name_size + value_size;
        count++;
    }
    return 1;
}

static void capture_environment(struct capture *capture) {
    uint32_t count = 0;
    char **entry;
    for (entry = environ; *entry != NULL; entry++) {
        if (strchr(*entry, '=') != NULL) count++;
    }
    unsigned char header[CAPTURE_HEADER_SIZE];
    memcpy(header, CAPTURE_MAGIC, CAPTURE_MAGIC_SIZE);
    be_put32(header + 8, CAPTURE_VERSION);
    be_put32(header + 12, 0);
    be_put32(header + 16, count);
    capture_put(capture, header, sizeof header);
    for (entry = environ; *entry != NULL; entry++) {
        const char *equals = strchr(*entry, '=');
        if (equals == NULL) continue;
        size_t name_size = (size_t)(equals - *entry), value_size = strlen(equals + 1);
        capture_put32(capture, (uint32_t)name_size);
        capture_put(capture, *entry, name_size);
        capture_put32(capture, (uint32_t)value_size);
        capture_put(capture, equals + 1, value_size);
    }
}

/* Writes the body's length and the flags where they belong and gives the
 * file its name, one that no file in DIR has: link() never replaces one. */
static void capture_publish(struct capture *capture, uint64_t body_length, int stored) {
    unsigned char length[8], flags[4];
    capture_flush(capture);
    be_put64(length, body_length);
    be_put32(flags, stored ? 0 : CAPTURE_BODY_NOT_STORED);
    if (capture->failed) return;
    if (pwrite(capture->fd, flags, sizeof flags, 12) != (ssize_t)sizeof flags ||
        pwrite(capture->fd, length, sizeof length, (off_t)capture->body_offset) !=
            (ssize_t)sizeof length ||
        fsync(capture->fd) != 0) {
        warn_errno("writing the capture");
        capture->failed = 1;
        return;
    }
    char stamp[32], proc_path[64];
    time_t now = time(NULL);
    struct tm utc;
    strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", gmtime_r(&now, &utc));
    snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", capture->fd);
    for (unsigned attempt = 0; attempt < 1000; attempt++) {
        int linked;
        if (attempt == 0)
            snprintf(capture->name, sizeof capture->name, "%s-%ld.req", stamp, (long)getpid());
        else
            snprintf(capture->name, sizeof capture->name, "%s-%ld-%u.req", stamp, (long)getpid(),
                     attempt);
        if (capture->named_temp)
            linked = linkat(capture->dir, capture->temp_name, capture->dir, capture->name, 0);
        else
            linked = linkat(AT_FDCWD, proc_path, capture->dir, capture->name, AT_SYMLINK_FOLLOW);
        if (linked == 0) {
            if (capture->named_temp) unlinkat(capture->dir, capture->temp_name, 0);
            capture->named_temp = 0;
            return;
        }
        if (errno != EEXIST) break;
    }
    warn_errno("naming the capture");
    capture->failed = 1;
}

/* --- the body --- */

/* Reads the body from standard input, hands it to the program and stores
 * it while it fits under the limit; a larger one is truncated away from the
 * file. Returns the bytes read. */
static uint64_t copy_body(struct capture *capture, int program_input, uint64_t length,
                          uint64_t limit, int *stored) {
    static unsigned char chunk[65536];
    uint64_t done = 0;
    int feeding = 1;
    *stored = 1;
    while (done < length) {
        size_t want = length - done < sizeof chunk ? (size_t)(length - done) : sizeof chunk;
        ssize_t got = read(0, chunk, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) warn_errno("reading the body");
        if (got <= 0) break;
        done += (uint64_t)got;
        if (feeding && run_feed(program_input, chunk, (size_t)got) != 0) feeding = 0;
        if (*stored && done > limit) {
            *stored = 0;
            capture_flush(capture);
            capture->size = capture->body_offset + 8;
            if (!capture->failed && ftruncate(capture->fd, (off_t)capture->size) != 0) {
                warn_errno("writing the capture");
                capture->failed = 1;
            }
        }
        if (*stored) capture_put(capture, chunk, (size_t)got);
    }
    return done;
}

int main(int argc, char **argv) {
    const char *dir = getenv("TMPDIR");
    uint64_t limit = DEFAULT_BODY_LIMIT;
    int option;
    if (dir == NULL || *dir == '\0') dir = "/tmp";
    while ((option = getopt(argc, argv, "+o:m:")) != -1) {
        int64_t parsed;
        switch (option) {
            case 'o': dir = optarg; break;
            case 'm':
                parsed = parse_length(optarg);
                if (parsed < 0) {
                    fprintf(stderr, "%s: -m %s: not a number of bytes\n", program_name, optarg);
                    return 2;
                }
                limit = (uint64_t)parsed;
                break;
            default: usage();
        }
    }
    if (optind >= argc) usage();

    /* Zero-filled, not initialised, so that its buffer takes no room in the
     * program file. */
    static struct capture capture;
    capture.dir = capture.fd = -1;
    if (capture_open(&capture, dir) != 0) return 2;

    /* Only a body the request announces is read; without a length, the
     * program reads what it likes from the input it is given as it is. */
    int64_t length = parse_length(getenv("CONTENT_LENGTH"));
    int program_input = -1;
    /* A request that cannot be captured is still answered: the program
     * runs on it all the same, and only the file is left out. */
    if (!environment_fits()) capture.failed = 1;
    pid_t pid = run_start(program_name, argv + optind, environ, length > 0 ? &program_input : NULL);
    if (pid < 0) {
        capture_discard(&capture);
        return (int)-pid;
    }

    capture_environment(&capture);
    /* The body's length, known once it is read, is written here then. */
    unsigned char placeholder[8] = {0};
    capture.body_offset = capture.size;
    capture_put(&capture, placeholder, sizeof placeholder);
    int stored = 1;
    uint64_t body_length = 0;
    if (length > 0) {
        body_length = copy_body(&capture, program_input, (uint64_t)length, limit, &stored);
        close(program_input);
    }
    capture_publish(&capture, body_length, stored);
    if (capture.failed) capture_discard(&capture);
    run_finish(pid);
}
