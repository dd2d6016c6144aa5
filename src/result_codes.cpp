// What each result code means to the program's reader and to the client: a
// short constant English text, one for each code (for a refusal by a limit,
// the limit that refused), and the HTTP status that answers it.
#include "limits.h"
#include "plaincgi.h"

namespace {

// The texts one after another, each ended by its zero byte: the unknown
// code's, then one for each number from 0 to CGI_ERR_NO_SPACE (empty where
// the number is no code), then CGI_ERR_TOO_LARGE's for each limit in
// CGI_LIMIT_* order. One text rather than a table of pointers for size
// alone: the pointers and their load-time relocations cost 632 bytes more
// of the stripped library on mipsel (286 of text), as measured for 1.1.0
// with scripts/footprint.sh. The static_assert below holds the count, and
// form_test checks that every code has a text of its own; a table of
// pointers is the plain form to go back to when the budget allows.
constexpr char texts[] =
    "unknown result code\0"
    "success\0\0\0\0"
    "request method not accepted\0\0\0"
    "missing or wrong content length\0"
    "empty text\0"
    "out of memory\0"
    "request over a limit\0"
    "malformed request body\0"
    "uploaded file not stored\0"
    "unsafe or invalid header\0"
    "cross-origin request\0"
    "no such field\0"
    "invalid field value\0"
    "no space for the upload\0"
    "request body too large\0"
    "uploaded file too large\0"
    "form field too large\0"
    "too many parts\0"
    "part header too large\0"
    "too many files\0"
    "form text too large\0"
    "too many fields\0"
    "JSON nesting too deep\0"
    "too many JSON values";

constexpr unsigned code_count = CGI_ERR_NO_SPACE + 1;
constexpr unsigned limit_count = CGI_LIMIT_VALUES + 1;

constexpr unsigned count_texts() {
    unsigned count = 0;
    for (const char byte : texts) count += byte == '\0';
    return count;
}
static_assert(count_texts() == 1 + code_count + limit_count,
              "a text for every result code and every limit");

}  // namespace

extern "C" PLAINCGI_API const char *CGI_strerror(int code) {
    auto place = static_cast<unsigned>(code) + 1;
    if (place > code_count) place = 0;
    if (code == CGI_ERR_TOO_LARGE && plaincgi::exceeded_limit() >= 0)
        place = code_count + 1 + static_cast<unsigned>(plaincgi::exceeded_limit());
    const char *text = texts;
    for (; place != 0; ++text) place -= *text == '\0';
    return *text != '\0' ? text : texts;
}

extern "C" PLAINCGI_API int CGI_http_status(int code) {
    switch (code) {
        case CGI_OK: return 200;
        case CGI_ERR_METHOD: return 405;  // Method Not Allowed
        case CGI_ERR_LENGTH:
        case CGI_ERR_EMPTY:
        case CGI_ERR_MALFORMED:
        case CGI_ERR_MISSING:
        case CGI_ERR_INVALID: return 400;    // Bad Request: the client sent what cannot be read
        case CGI_ERR_TOO_LARGE: return 413;  // Content Too Large
        case CGI_ERR_ORIGIN: return 403;     // Forbidden
        case CGI_ERR_NOMEM: return 503;      // Service Unavailable: the same request may pass later
        case CGI_ERR_NO_SPACE: return 507;   // Insufficient Storage
        default:
            // CGI_ERR_STORE and CGI_ERR_HEADER are faults of the server or the
            // program, as is a number that is no code.
            return 500;
    }
}
