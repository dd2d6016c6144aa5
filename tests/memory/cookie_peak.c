/* Takes one GET whose Cookie header, `length` bytes, comes on standard
 * input, asks for its cookies and prints how many there are and the
 * process's peak resident memory in KiB: tests/memory/cookie_peak_test.py
 * runs it on the worst headers and compares each peak with a run without
 * a header.
 *
 *     cookie_peak LENGTH < header
 *
 * The header is read into one block that becomes the environment string
 * itself (putenv, no copy), so that it is counted once, as the kernel's copy
 * of an environment string or libfcgi's of a parameter is. An exec'd
 * environment string is at most 128 KiB on Linux; a FastCGI parameter has no
 * such bound, and the library reads either through the same lookup, which
 * this reaches by setting the variable in the process. */
#define _XOPEN_SOURCE 700 /* putenv, setenv */
#include <plaincgi.h>
#include <stdio.h>

#include "peak_kib.h"
#include <stdlib.h>
#include <string.h>

/* The variable "HTTP_COOKIE=..." with `length` bytes of header from
 * standard input, or null when they do not all come. */
static char *read_variable(size_t length) {
    static const char prefix[] = "HTTP_COOKIE=";
    const size_t start = sizeof prefix - 1;
    char *variable = malloc(start + length + 1);
    if (variable == NULL) return NULL;
    memcpy(variable, prefix, start);
    if (fread(variable + start, 1, length, stdin) != length) {
        free(variable);
        return NULL;
    }
    variable[start + length] = '\0';
    return variable;
}

int main(int argc, char **argv) {
    const size_t length = argc > 1 ? strtoul(argv[1], NULL, 10) : 0;
    char *variable = NULL;
    if (length != 0) {
        variable = read_variable(length);
        if (variable == NULL || putenv(variable) != 0) {
            fprintf(stderr, "cookie_peak: cannot take a header of %zu bytes\n", length);
            return 1;
        }
    }
    setenv("REQUEST_METHOD", "GET", 1);
    const int result = CGI_save_form();
    const int cookies = CGI_number_of_cookies();
    printf("%d %d %ld\n", result, cookies, peak_kib());
    CGI_cleanup();
    return 0;
}
