// Typed fields: the request table's values read strictly, as a whole
// decimal integer within bounds or one of a fixed list of choices, and every
// value of a name that the form repeats.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "plaincgi.h"
#include "state.h"
#include "table.h"

namespace plaincgi {
namespace {

// The value of the first field `name` in *value: CGI_ERR_MISSING when the
// table has no such field, CGI_ERR_INVALID when it has one without '=',
// which is there but holds no value to read.
int first_value(const char *name, const char **value) {
    const CGI_namval *field = find_field(name);
    if (field == nullptr) return CGI_ERR_MISSING;
    if (field->value == nullptr) return CGI_ERR_INVALID;
    *value = field->value;
    return CGI_OK;
}

// An optional '-' and then one digit or more, and nothing else, that fits a
// long long. strtoll reads the number and finds the overflows; what it
// would accept besides is refused around it: leading blanks and a '+' by
// the first byte, which must be a digit after the sign, and anything after
// the digits by where it stopped.
bool parse_integer(const char *text, long long *value) {
    const char *digits = *text == '-' ? text + 1 : text;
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

// The entries from *position on are searched for the next named `name`
// that has a value; *position is left past it, or at the table's end.
extern "C" PLAINCGI_API const char *CGI_get_next_value(const char *name, int *position) {
    if (name == nullptr || position == nullptr) return nullptr;
    if (*position < 0 || *position > state.cgicount) *position = state.cgicount;
    for (int i = *position; i < state.cgicount; ++i) {
        const CGI_namval &entry = cgidata[i];
        if (entry.value != nullptr && std::strcmp(entry.name, name) == 0) {
            *position = i + 1;
            return entry.value;
        }
    }
    *position = state.cgicount;
    return nullptr;
}
