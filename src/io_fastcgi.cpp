// The FastCGI binding of the request's input and output: the parameters, body
// and answer stream of the request that CGI_accept() took from libfcgi. While
// no request is open (a program started as plain CGI, or one that never calls
// CGI_accept()), the process's environment and standard streams serve, as in
// the CGI library (io_stdio.cpp).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fastcgi_request.h"
#include "io.h"

namespace plaincgi {
namespace fastcgi {

Current current;

}  // namespace fastcgi

namespace {

using fastcgi::current;

// Moves up to `size` bytes between `bytes` and a stream of the request, in
// pieces that libfcgi's int counts hold, until a piece moves short: at the
// end of the body, or when the answer cannot be written. The bytes moved.
using Move = int (*)(char *bytes, int count, FCGX_Stream *stream);
std::size_t transfer(Move move, char *bytes, std::size_t size, FCGX_Stream *stream) {
    std::size_t done = 0;
    while (done < size) {
        const std::size_t left = size - done;
        const int piece = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        const int moved = move(bytes + done, piece, stream);
        if (moved > 0) done += static_cast<std::size_t>(moved);
        if (moved != piece) break;
    }
    return done;
}

// FCGX_PutStr() as a Move; it never writes to the bytes it is given.
int put(char *bytes, int count, FCGX_Stream *stream) { return FCGX_PutStr(bytes, count, stream); }

// libfcgi's own printf engine knows fewer conversions than the C library's
// (no %zu, %lld or %1$s, for a start), so the C library formats and libfcgi
// only carries the bytes: the answer is the CGI build's byte for byte.
void print_to_request(const char *format, std::va_list arguments)
    __attribute__((format(printf, 1, 0)));
void print_to_request(const char *format, std::va_list arguments) {
    // Most formats a page is written with are markup without a conversion,
    // which printf writes as it is; the C library's formatting costs more
    // than the writing.
    const char *end = format;
    while (*end != '\0' && *end != '%') ++end;
    if (*end == '\0') {
        io::write(format, static_cast<std::size_t>(end - format));
        return;
    }
    char *text = nullptr;
    const int length = vasprintf(&text, format, arguments);
    if (length < 0) return;  // not formatted (out of memory): nothing to free
    io::write(text, static_cast<std::size_t>(length));
    std::free(text);
}

}  // namespace

namespace io {

const char *env(const char *name) {
    if (!current.open) return std::getenv(name);
    return FCGX_GetParam(name, current.request.envp);
}

// libfcgi hands fewer bytes than asked for only at the end of the body.
std::size_t read(void *buffer, std::size_t size) {
    if (!current.open) return std::fread(buffer, 1, size, stdin);
    return transfer(FCGX_GetStr, static_cast<char *>(buffer), size, current.request.in);
}

void write(const void *bytes, std::size_t size) {
    if (!current.open) {
        if (size != 0) std::fwrite(bytes, 1, size, stdout);
        return;
    }
    transfer(put, const_cast<char *>(static_cast<const char *>(bytes)), size, current.request.out);
}

// fwrite of the text's bytes, as fputs writes them.
void write_text(const char *text) { write(text, std::strlen(text)); }

void vprint(const char *format, std::va_list arguments) {
    if (!current.open) {
        std::vprintf(format, arguments);
        return;
    }
    print_to_request(format, arguments);
}

// The emitters flush after every header block and dump. In a FastCGI answer
// each flush would be a record of its own on the wire; libfcgi's buffer
// carries the answer in as few records as it can instead, and the stream is
// flushed when the request is finished.
void flush() {
    if (!current.open) std::fflush(stdout);
}

}  // namespace io
}  // namespace plaincgi
