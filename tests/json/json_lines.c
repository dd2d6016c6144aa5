/* Reads texts in hexadecimal, one a line, and writes each as CGI_json_string
 * writes it, one a line, for check_json.py to parse. The empty line is the
 * empty text. */
#include <plaincgi.h>
#include <stdio.h>
#include <string.h>

static int hex_value(int digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

int main(void) {
    static char line[65536];
    static char text[32768];
    while (fgets(line, sizeof line, stdin) != NULL) {
        size_t length = strcspn(line, "\n");
        size_t i;
        for (i = 0; i + 1 < length; i += 2)
            text[i / 2] = (char)(hex_value(line[i]) * 16 + hex_value(line[i + 1]));
        text[length / 2] = '\0';
        CGI_json_string(text);
        fputc('\n', stdout);
    }
    CGI_cleanup();
    return 0;
}
