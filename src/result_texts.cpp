// What each result code means to the program's reader and to the client: a
// short constant English text, one for each code (for a refusal by a limit,
// the limit that refused), and the HTTP status that answers it.
#include "plaincgi.h"
#include "upload.h"

namespace {

// The texts one after another, each ended by its zero byte: the unknown
// code's, then one for each number from 0 to 17 (empty where the number is
// no code), then CGI_ERR_TOO_LARGE's for each limit in CGI_LIMIT_* order. A
// table of pointers would cost a relocated word for each.
constexpr char texts[] =
    "unknown code\0"
    "success\0\0\0\0"
    "bad method\0\0\0"
    "bad length\0"
    "empty text\0"
    "no memory\0"
    "over a limit\0"
    "bad body\0"
    "file not stored\0"
    "unsafe header\0"
    "cross-origin\0"
    "no field\0"
    "bad field\0"
    "no space for the upload\0"
    "body too big\0"
    "file too big\0"
    "field too big\0"
    "too many parts\0"
    "part header too big\0"
    "too many files\0"
    "form text too big\0"
    "too many fields";

constexpr unsigned code_count = 18;

}  // namespace

extern "C" PLAINCGI_API const char *CGI_strerror(int code) {
    auto place = static_cast<unsigned>(code) + 1;
    if (place > code_count) place = 0;
    if (code == CGI_ERR_TOO_LARGE && plaincgi::exceeded != 0)
        place = code_count + static_cast<unsigned>(plaincgi::exceeded);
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
