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

FCGX_Request request;
bool request_open = false;

}  // namespace fastcgi

namespace {

using fastcgi::request;
using fastcgi::request_open;

// libfcgi counts bytes in int.
int chunk_size(std::size_t left) { return left > INT_MAX ? INT_MAX : static_cast<int>(left); }

// libfcgi's own printf engine knows fewer conversions than the C library's
// (no %zu, %lld or %1$s, for a start), so the C library formats and libfcgi
// only carries the bytes: the answer is the CGI build's byte for byte. Short
// texts are formatted on the stack, longer ones in a buffer of their size.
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
    char text[512];
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof text) {
        FCGX_PutStr(text, length, request.out);
    } else if (length > 0) {
        const auto size = static_cast<std::size_t>(length) + 1;
        auto *long_text = static_cast<char *>(std::malloc(size));
        if (long_text != nullptr) {
            std::vsnprintf(long_text, size, format, again);
            io::write(long_text, size - 1);
            std::free(long_text);
        }
    }
    va_end(again);
}

}  // namespace

namespace io {

const char *env(const char *name) {
    if (!request_open) return std::getenv(name);
    return FCGX_GetParam(name, request.envp);
}

std::size_t read(void *buffer, std::size_t size) {
    if (!request_open) return std::fread(buffer, 1, size, stdin);
    auto *bytes = static_cast<char *>(buffer);
    std::size_t total = 0;
    while (total < size) {
        // Fewer bytes than asked for only at the end of the body.
        const int got = FCGX_GetStr(bytes + total, chunk_size(size - total), request.in);
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    return total;
}

void write(const void *bytes, std::size_t size) {
    if (!request_open) {
        if (size != 0) std::fwrite(bytes, 1, size, stdout);
        return;
    }
    const auto *cursor = static_cast<const char *>(bytes);
    while (size != 0) {
        const int chunk = chunk_size(size);
        if (FCGX_PutStr(cursor, chunk, request.out) != chunk) return;
        cursor += chunk;
        size -= static_cast<std::size_t>(chunk);
    }
}

void write_text(const char *text) {
    if (!request_open) {
        std::fputs(text, stdout);
        return;
    }
    write(text, std::strlen(text));
}

void vprint(const char *format, std::va_list arguments) {
    if (!request_open) {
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
    if (!request_open) std::fflush(stdout);
}

}  // namespace io
}  // namespace plaincgi
