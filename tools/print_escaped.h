/* Printing what a capture holds: its names, values and body come from a
 * request, or from whoever wrote the file, and may hold any byte. */
#ifndef PLAINCGI_PRINT_ESCAPED_H
#define PLAINCGI_PRINT_ESCAPED_H

#include <stddef.h>
#include <stdio.h>

/* Prints bytes readably and exactly: printable ASCII as it is, a backslash
 * doubled, a tab, CR or LF as \t, \r or \n, and every other byte as \xHH,
 * so that no terminal control sequence in them reaches the terminal. With
 * break_lines, a line break also breaks the line. */
void print_escaped(FILE *out, const void *bytes, size_t size, int break_lines);

#endif
