/* See print_escaped.h. */
#include "print_escaped.h"

void print_escaped(FILE *out, const void *bytes, size_t size, int break_lines) {
    /* Read as unsigned char, a byte such as 0xe9 prints as \xe9; a signed char would be widened
       with its sign and come out as \xffffffe9. */
    const unsigned char *next = bytes;
    for (size_t i = 0; i < size; i++) {
        unsigned char byte = next[i];
        if (byte == '\\')
            fputs("\\\\", out);
        else if (byte == '\n')
            fputs(break_lines ? "\\n\n" : "\\n", out);
        else if (byte == '\r')
            fputs("\\r", out);
        else if (byte == '\t')
            fputs("\\t", out);
        else if (byte >= 0x20 && byte < 0x7f)
            putc(byte, out);
        else
            fprintf(out, "\\x%02x", byte);
    }
}
