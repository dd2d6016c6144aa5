// Where a request comes from and where its answer goes. The CGI library
// binds these to the process's environment, standard input and standard
// output (io_stdio.cpp); a library for persistent responders binds them to
// the request its accept call took. No other source touches stdin, stdout or
// the environment directly.
#ifndef PLAINCGI_IO_H
#define PLAINCGI_IO_H

#include <cstdarg>
#include <cstddef>

namespace plaincgi::io {

// The request variable `name`, or null when it is unset. The text belongs to
// the request and lives no longer than it.
const char *env(const char *name);

// Reads up to `size` body bytes; fewer only at the end of the body or on an
// error.
std::size_t read(void *buffer, std::size_t size);

// Buffered writes of the answer.
void write(const void *bytes, std::size_t size);
void write_text(const char *text);
// Marked printf-like so that the callers' formats are checked, not its own.
void vprint(const char *format, std::va_list arguments) __attribute__((format(printf, 1, 0)));

// Hands what was written so far on towards the client.
void flush();

}  // namespace plaincgi::io

#endif
