/* Preloaded into plaincgi-capture by tests/tools/tools-test.sh: before the
 * program's main, adds to its environment a variable whose value is as
 * many bytes as PLAINCGI_TEST_GROW says, as a kernel with pages over 4 KiB
 * may hand a CGI program one that this machine's execve would refuse. Its
 * name holds an escape byte, which every message must print escaped. */
#define _POSIX_C_SOURCE 200809L /* setenv */
#include <stdlib.h>
#include <string.h>

__attribute__((constructor)) static void grow_environment(void) {
    const char *size_text = getenv("PLAINCGI_TEST_GROW");
    if (size_text == NULL) return;
    size_t size = strtoul(size_text, NULL, 10);
    char *value = malloc(size + 1);
    if (value == NULL) return;
    memset(value, 'x', size);
    value[size] = '\0';
    setenv("BIG\033[2J", value, 1);
    free(value);
}
