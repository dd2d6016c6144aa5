/* The public header as a strict C99 translation unit: it must compile with
 * no extensions and no warnings, and declare everything with C linkage. */
#include <plaincgi.h>

#include <stdio.h>
#include <stdlib.h>

int main(void) {
    CGI_namval entries[2];
    char query[] = "a=1&b=%41";
    int i;
    if (CGI_split_namval(query, entries, 2) != CGI_OK) return 1;
    for (i = 0; i < 2; ++i) {
        printf("%s=%s\n", entries[i].name, entries[i].value);
        free(entries[i].name);
        free(entries[i].value);
    }
    printf("%d %s\n", PLAINCGI_VERSION_NUMBER, PLAINCGI_VERSION);
    return CGI_ERR_METHOD == 4 && CGI_ERR_LENGTH == 7 && CGI_ERR_EMPTY == 8 && CGI_ERR_NOMEM == 9
               ? 0
               : 1;
}
