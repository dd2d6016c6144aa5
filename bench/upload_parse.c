/* plaincgi in the upload benchmark: one request through CGI_save_form(), with
 * the limits raised to fit the benchmark's bodies (a 1 GiB file included),
 * then exit. The stored files have no name, so there is nothing to clean up.
 * With UPLOAD_BENCH_REPORT set it prints what it stored, as
 * bench/upload_bodies.py describes: the table's fields, then each file read
 * back through the descriptor the library gave. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plaincgi.h"
#include "upload_crc32.h"

static void report(void) {
    for (int index = 0; index < CGI_number_of_parameters(); ++index) {
        char *name = NULL;
        char *value = NULL;
        CGI_get_name_value_pair(index, &name, &value);
        size_t length = value == NULL ? 0 : strlen(value);
        printf("field %s %zu %08" PRIx32 "\n", name, length, bench_crc32(0, value, length));
    }
    for (int index = 0; index < CGI_number_of_files(); ++index) {
        const CGI_file *file = CGI_get_file(index);
        printf("file %s %s %" PRIu64 " %08" PRIx64 "\n", file->name, file->filename, file->size,
               bench_crc32_fd(file->fd));
    }
}

int main(void) {
    const uint64_t four_gib = (uint64_t)4 << 30;
    CGI_set_limit(CGI_LIMIT_BODY, four_gib);
    CGI_set_limit(CGI_LIMIT_FILE, four_gib);
    CGI_set_limit(CGI_LIMIT_PARTS, 100000);
    CGI_set_limit(CGI_LIMIT_FIELDS, 100000);
    CGI_set_limit(CGI_LIMIT_TEXT, four_gib);
    int result = CGI_save_form();
    if (result != CGI_OK) {
        fprintf(stderr, "upload_parse: CGI_save_form: %d\n", result);
        return 1;
    }
    if (getenv("UPLOAD_BENCH_REPORT") != NULL) report();
    CGI_cleanup();
    return 0;
}
