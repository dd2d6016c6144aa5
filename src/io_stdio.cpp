// The CGI binding of the request's input and output: the process's
// environment, standard input and standard output, through stdio.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io.h"

namespace plaincgi::io {

const char *env(const char *name) { return std::getenv(name); }

std::size_t read(void *buffer, std::size_t size) { return std::fread(buffer, 1, size, stdin); }

void write(const void *bytes, std::size_t size) {
    if (size != 0) std::fwrite(bytes, 1, size, stdout);
}

// The bytes fputs would write, through fwrite: fputs itself costs 116
// bytes more on mipsel (its import and the calls to it), as measured for
// 1.1.0 with scripts/footprint.sh. Nothing else depends on it; use fputs
// when the budget allows.
void write_text(const char *text) { write(text, std::strlen(text)); }

void vprint(const char *format, std::va_list arguments) { std::vprintf(format, arguments); }

void flush() { std::fflush(stdout); }

}  // namespace plaincgi::io
