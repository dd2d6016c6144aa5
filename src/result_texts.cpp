// The text of each result code, for a program's log or error page: short,
// constant English, one for each code, and for a refusal by a limit the
// limit that refused.
#include <cstring>

#include "local_calls.h"
#include "plaincgi.h"

namespace {

// The texts one after another, each ended by its zero byte: a table of
// pointers would cost a relocated word per text.
constexpr char texts[] =
    "unknown result code\0"
    "success\0"
    "request method not supported\0"
    "no usable content length, or the body ended early\0"
    "nothing to split\0"
    "out of memory\0"
    "request over a limit\0"
    "malformed multipart body\0"
    "upload could not be stored\0"
    "unsafe or invalid header refused\0"
    "cross-origin request refused\0"
    "required field missing\0"
    "field value invalid\0"
    // CGI_ERR_TOO_LARGE by the limit that refused, in CGI_LIMIT_* order.
    "request body over its limit\0"
    "uploaded file over its limit\0"
    "field value over its limit\0"
    "too many parts\0"
    "part header block over its limit\0"
    "too many files\0"
    "form text over its limit\0"
    "too many fields";

// Result codes 0 to 16 by their text's place in `texts`; 0, the first text,
// for the numbers that are no code.
constexpr unsigned char text_of_code[] = {1, 0, 0, 0, 2, 0, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
constexpr int first_limit_text = 13;

}  // namespace

extern "C" PLAINCGI_API const char *CGI_strerror(int code) {
    int place = code >= 0 && code < int{sizeof text_of_code} ? text_of_code[code] : 0;
    if (code == CGI_ERR_TOO_LARGE && plaincgi_exceeded_limit() >= 0)
        place = first_limit_text + plaincgi_exceeded_limit();
    const char *text = texts;
    while (place-- > 0) text += std::strlen(text) + 1;
    return text;
}
