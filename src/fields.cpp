// Typed fields: the request table's values read strictly, as a whole
// decimal integer within bounds or one of a fixed list of choices, and every
// value of a name that the form repeats.
#include <climits>
#include <cstring>

#include "local_calls.h"
#include "plaincgi.h"
#include "state.h"

namespace plaincgi {
namespace {

// The value of the first field `name`, as CGI_get_value finds it (a field
// without '=' has none), in *value: CGI_OK or CGI_ERR_MISSING.
int first_value(const char *name, const char **value) {
    *value = plaincgi_get_value(name);
    return *value != nullptr ? CGI_OK : CGI_ERR_MISSING;
}

// An optional '-' and then one digit or more, and nothing else, that fits a
// long long. The magnitude is gathered unsigned, so that LLONG_MIN is read
// too, and the sign of the result finds every magnitude past the limit of
// its sign, up to 2^64. No division, which 32-bit code would call libgcc
// for, no locale and no errno, as strtoll has.
bool parse_integer(const char *text, long long *value) {
    // A magnitude whose high half is below this is below a tenth of 2^64
    // less one digit, so it takes one more digit without wrapping. Testing
    // the high half alone is one instruction on a 32-bit machine.
    constexpr unsigned high_half_limit = 0x19999999;
    const bool negative = *text == '-';
    text += negative;
    unsigned long long magnitude = 0;
    // The empty text, and a lone '-', fail at their zero byte. A byte below
    // '0' converts to a digit far above 9: one test for both ends.
    do {
        const auto digit = static_cast<unsigned>(*text - '0');
        if (digit > 9 || magnitude >> 32 >= high_half_limit) return false;
        magnitude = magnitude * 10 + digit;
    } while (*++text != '\0');
    // Negated as two's complement does, but in steps that cannot wrap, and
    // converted modulo 2^64: a magnitude past the limit of its sign, and
    // below 2^64, comes out with the other sign.
    const auto number =
        static_cast<long long>(negative && magnitude != 0 ? ~(magnitude - 1) : magnitude);
    if (number != 0 && (number < 0) != negative) return false;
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
    if (*position < 0) *position = state.cgicount;
    for (int &i = *position; i < state.cgicount;) {
        const CGI_namval &entry = cgidata[i++];
        if (entry.value != nullptr && std::strcmp(entry.name, name) == 0) return entry.value;
    }
    return nullptr;
}
