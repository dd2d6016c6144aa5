/* The upload benchmark's I/O floor: what no parser of a body can beat. Reads
 * standard input to its end in 64 KiB reads and writes it to one new file
 * without a name in $TMPDIR, as an upload is stored, then exits. */
#include <stdio.h>
#include <unistd.h>

#include "upload_crc32.h"

int main(void) {
    int fd = bench_unnamed_file();
    if (fd < 0) {
        perror("upload_floor: temporary file");
        return 1;
    }
    static char buffer[1 << 16];
    ssize_t got;
    while ((got = read(0, buffer, sizeof buffer)) > 0) {
        if (bench_write_all(fd, buffer, (size_t)got) != 0) {
            perror("upload_floor: write");
            return 1;
        }
    }
    if (got < 0) {
        perror("upload_floor: read");
        return 1;
    }
    return close(fd) == 0 ? 0 : 1;
}
