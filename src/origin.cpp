// Cross-origin protection for requests that change state, from the headers
// browsers send by themselves: Sec-Fetch-Site, and Origin against Host for
// browsers that predate Fetch Metadata. Neither header can be set by a page
// on another site, so a form there that posts here is told apart from one of
// our own pages.
#include <cstring>

#include "io.h"
#include "origin.h"
#include "plaincgi.h"

namespace plaincgi {
namespace {

// The caller's texts, kept until CGI_cleanup; further origins are ignored.
// The list and its count are one object, reached from one address (see
// RequestState).
constexpr int max_trusted_origins = 8;
struct TrustedOrigins {
    const char *texts[max_trusted_origins];
    int count;
};
TrustedOrigins trusted{};

// Whether `text` (null is none) is one of the texts in `list`, each ended
// by its zero byte, the list by an empty text. Compared here byte by byte,
// which takes fewer instructions than a call to strcmp for each text.
bool is_one_of(const char *text, const char *list) {
    if (text == nullptr) return false;
    while (*list != '\0') {
        const char *rest = text;
        while (*rest != '\0' && *rest == *list) ++rest, ++list;
        if (*rest == *list) return true;
        while (*list++ != '\0') {
        }
    }
    return false;
}

// What follows the scheme of an origin "scheme://host[:port]", or null when
// the text has no scheme, as "null" has not. Whatever follows is compared
// with the Host header as it is: a browser sends neither a path nor user
// information in Origin, so such an Origin never matches.
const char *origin_host(const char *origin) {
    for (const char *at = origin; *at != '\0'; ++at) {
        if (at[0] == ':' && at[1] == '/' && at[2] == '/') return at != origin ? at + 3 : nullptr;
    }
    return nullptr;
}

bool is_trusted(const char *origin) {
    const char *const *end = trusted.texts + trusted.count;
    for (const char *const *text = trusted.texts; text != end; ++text) {
        if (std::strcmp(*text, origin) == 0) return true;
    }
    return false;
}

// An absent header and an empty one are the same: neither says anything.
const char *header(const char *name) {
    const char *value = io::env(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The names of the four headers, in the order of `Header`, each ended by
// its zero byte: read in one loop, one call to header() for all four.
constexpr char header_names[] = "REQUEST_METHOD\0HTTP_ORIGIN\0HTTP_SEC_FETCH_SITE\0HTTP_HOST";
enum Header { method_header, origin_header, site_header, host_header, header_count };

bool may_change_state() {
    const char *values[header_count];
    const char *name = header_names;
    for (const char *&value : values) {
        value = header(name);
        while (*name++ != '\0') {
        }
    }
    const char *method = values[method_header];
    const char *origin = values[origin_header];
    const char *site = values[site_header];
    const char *host = values[host_header];
    if (is_one_of(method, safe_methods)) return true;
    // An Origin without a scheme, "null" above all, is never trusted, and
    // never matches the Host.
    const char *origin_hostport = origin != nullptr ? origin_host(origin) : nullptr;
    if (origin_hostport != nullptr && is_trusted(origin)) return true;
    if (site != nullptr) return is_one_of(site, "same-origin\0none\0");
    // Neither header: not a browser, or one too old to send them, which
    // could not have been made to post by another site's page either.
    if (origin == nullptr) return true;
    return origin_hostport != nullptr && host != nullptr && std::strcmp(origin_hostport, host) == 0;
}

}  // namespace

void forget_trusted_origins() { trusted.count = 0; }

}  // namespace plaincgi

using namespace plaincgi;

extern "C" PLAINCGI_API int CGI_check_origin(void) {
    return may_change_state() ? CGI_OK : CGI_ERR_ORIGIN;
}

// A text without a scheme is kept too: no Origin it could equal is taken
// for trusted (see may_change_state).
extern "C" PLAINCGI_API void CGI_trust_origin(const char *origin) {
    if (origin != nullptr && trusted.count < max_trusted_origins)
        trusted.texts[trusted.count++] = origin;
}
