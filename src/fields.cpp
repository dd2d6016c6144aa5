// Typed fields: the request table's values read strictly, as a whole
// decimal integer within bounds or one of a fixed list of choices, and every
// value of a name that the form repeats.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "plaincgi.h"
#include "state.h"

namespace plaincgi {
namespace {

// The first entry named `name` at or after table index *position, which is
// moved past it; null when there is none (or `name` is null, or the
// position is outside the table), and the position is then the table's end.
const CGI_namval *next_field(const char *name, int *position) {
    int i = *position;
    if (name == nullptr || i < 0) i = cgicount;
    for (; i < cgicount; ++i) {
        const char *entry_name = cgidata[i].name;
        if (entry_name != nullptr && std::strcmp(entry_name, name) == 0) {
            *position = i + 1;
            return &cgidata[i];
        }
    }
    *position = i;
    return nullptr;
}

// The value of the first field `name` in *value: CGI_OK, CGI_ERR_MISSING
// without such a field, CGI_ERR_INVALID when it had no '='.
int first_value(const char *name, const char **value) {
    int position = 0;
    const CGI_namval *field = next_field(name, &position);
    if (field == nullptr) return CGI_ERR_MISSING;
    *value = field->value;
    return *value != nullptr ? CGI_OK : CGI_ERR_INVALID;
}

// An optional '-' and then one digit or more, and nothing else, that fits a
// long long. strtoll reads the number and finds the overflows; what it
// would accept besides is refused around it: leading blanks and a '+' by
// the first byte, which must be a digit after the sign, and anything after
// the digits by where it stopped. libc's reader costs the library a call
// where a loop of its own would cost 300 bytes of 64-bit arithmetic on a
// 32-bit board.
bool parse_integer(const char *text, long long *value) {
    const char *digits = text + (*text == '-');
    if (*digits < '0' || *digits > '9') return false;
    char *end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *value = number;
    return true;
}

}  // namespace
}  // namespace plaincgi

using namespace plaincgi;

extern "C" PLAINCGI_API int CGI_get_integer(const char *name, long long min, long long max,
                                            long long *value) {
    const char *text = nullptr;
    const int found = first_value(name, &text);
    if (found != CGI_OK) return found;
    long long number = 0;
    if (!parse_integer(text, &number) || number < min || number > max) return CGI_ERR_INVALID;
    *value = number;
    return CGI_OK;
}

extern "C" PLAINCGI_API int CGI_get_choice(const char *name, const char *const *choices,
                                           int *index) {
    const char *text = nullptr;
    const int found = first_value(name, &text);
    if (found != CGI_OK || choices == nullptr) return found != CGI_OK ? found : CGI_ERR_INVALID;
    for (int i = 0; choices[i] != nullptr && i < INT_MAX; ++i) {
        if (std::strcmp(choices[i], text) == 0) {
            *index = i;
            return CGI_OK;
        }
    }
    return CGI_ERR_INVALID;
}

extern "C" PLAINCGI_API const char *CGI_get_next_value(const char *name, int *position) {
    if (position == nullptr) return nullptr;
    const CGI_namval *field;
    do {
        field = next_field(name, position);
    } while (field != nullptr && field->value == nullptr);
    return field != nullptr ? field->value : nullptr;
}
