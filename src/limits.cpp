// The limits of CGI_save_form(): their defaults, which suit a router, the
// program's own choices for the next request, and which one refused.
#include <cstdint>

#include "limits.h"
#include "plaincgi.h"
#include "state.h"

namespace plaincgi {
namespace {

// Limits by CGI_LIMIT_* index; a chosen 0 stands for the default. Files go
// to disk; the text of the table is held in memory, twice over for an
// urlencoded body (as sent and decoded), which the text limit keeps to a
// few MiB on a router.
constexpr std::uint32_t default_limits[] = {
    64u << 20,  // body
    64u << 20,  // each file
    1u << 20,   // each text field
    1000,       // parts
    8u << 10,   // one part's header block
    100,        // file parts
    2u << 20,   // the table's text in total
    1000,       // the table's fields
    32,         // a JSON body's nesting
    100000,     // a JSON body's values: 1.6 MB of records at most
};
constexpr int limit_count = sizeof default_limits / sizeof default_limits[0];
static_assert(limit_count == CGI_LIMIT_VALUES + 1, "a default for every CGI_LIMIT_*");

std::size_t chosen_limits[limit_count];
int refusing_limit = -1;  // the CGI_LIMIT_* that refused, or -1

}  // namespace

std::size_t limit_in_force(int limit) {
    // CGI_save_env and CGI_split_namval take whatever comes.
    if (!state.bounded_intake) return SIZE_MAX;
    return chosen_limits[limit] != 0 ? chosen_limits[limit] : default_limits[limit];
}

int over_limit(std::size_t amount, int limit) {
    if (amount <= limit_in_force(limit)) return CGI_OK;
    refusing_limit = limit;
    return CGI_ERR_TOO_LARGE;
}

int exceeded_limit() { return refusing_limit; }

void forget_limits() {
    refusing_limit = -1;
    for (std::size_t &limit : chosen_limits) limit = 0;
}

}  // namespace plaincgi

using namespace plaincgi;

extern "C" PLAINCGI_API void CGI_set_limit(int limit, uint64_t value) {
    // A limit beyond what a size_t holds is one that no body reaches; a
    // length too large to read stands above every limit (SIZE_MAX).
    if (limit >= 0 && limit < limit_count)
        chosen_limits[limit] = value < SIZE_MAX ? static_cast<std::size_t>(value) : SIZE_MAX - 1;
}

extern "C" PLAINCGI_API int CGI_exceeded_limit(void) { return refusing_limit; }
