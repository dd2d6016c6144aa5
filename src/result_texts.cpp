// The text of each result code, for a program's log or error page: short,
// constant English, one for each code, and for a refusal by a limit the
// limit that refused.
#include "plaincgi.h"
#include "upload.h"

namespace {

// The texts one after another, each ended by its zero byte: the unknown
// code's, then one for each number from 0 to 16 (empty where the number is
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
    "body too big\0"
    "file too big\0"
    "field too big\0"
    "too many parts\0"
    "part header too big\0"
    "too many files\0"
    "form text too big\0"
    "too many fields";

constexpr unsigned code_count = 17;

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
