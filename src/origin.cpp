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

// The caller's texts, kept until CGI_cleanup; further origins are refused.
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

// --- what CGI_trust_origin takes: an origin as a browser sends it ---

// The bytes of a scheme after its first letter, and those of a host name
// as browsers send it: printable ASCII but upper case (hosts are sent
// lower-cased) and the bytes the URL Standard forbids in a domain,
// "#%/:<>?@[\]^|" (':' starts the port).
constexpr char scheme_bytes[] = "abcdefghijklmnopqrstuvwxyz0123456789+-.";
constexpr char host_bytes[] = "abcdefghijklmnopqrstuvwxyz0123456789!\"$&'()*+,-.;=_`{}~";

// Where the host at `text` ends: a name of host bytes, or an IPv6 address
// in brackets, in lower-case hex digits and ':'. `text` itself when there
// is none.
const char *host_end(const char *text) {
    if (*text != '[') return text + std::strspn(text, host_bytes);
    const std::size_t length = std::strspn(text + 1, "0123456789abcdef:");
    return length != 0 && text[length + 1] == ']' ? text + length + 2 : text;
}

// A port as browsers write it: 1 to 65535 in decimal, no leading zero.
bool is_port(const char *port) {
    const std::size_t length = std::strspn(port, "0123456789");
    if (length == 0 || length > 5 || port[length] != '\0' || *port == '0') return false;
    // Five digits compare as their values do.
    return length < 5 || std::strcmp(port, "65535") <= 0;
}

// Whether `text` is "scheme://host[:port]" as a browser writes it in
// Origin: the check compares it byte for byte, so a text with a path, user
// information or upper case would never match. (Nor would the default port
// of the scheme, which browsers leave out; it is not looked for.)
bool is_origin(const char *text) {
    if (*text < 'a' || *text > 'z') return false;
    const char *const scheme_end = text + 1 + std::strspn(text + 1, scheme_bytes);
    if (std::strncmp(scheme_end, "://", 3) != 0) return false;
    const char *const host = scheme_end + 3;
    const char *const end = host_end(host);
    if (end == host) return false;
    return *end == '\0' || (*end == ':' && is_port(end + 1));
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
    // Every trusted text is an origin with a scheme: "null" is none of them.
    if (origin != nullptr && is_trusted(origin)) return true;
    if (site != nullptr) return is_one_of(site, "same-origin\0none\0");
    // Neither header: not a browser, or one too old to send them, which
    // could not have been made to post by another site's page either.
    if (origin == nullptr) return true;
    // An Origin without a scheme, "null" above all, never matches the Host.
    const char *origin_hostport = origin_host(origin);
    return origin_hostport != nullptr && host != nullptr && std::strcmp(origin_hostport, host) == 0;
}

}  // namespace

void forget_trusted_origins() { trusted.count = 0; }

}  // namespace plaincgi

using namespace plaincgi;

extern "C" PLAINCGI_API int CGI_check_origin(void) {
    return may_change_state() ? CGI_OK : CGI_ERR_ORIGIN;
}

extern "C" PLAINCGI_API int CGI_trust_origin(const char *origin) {
    if (origin == nullptr || !is_origin(origin)) return CGI_ERR_INVALID;
    if (trusted.count == max_trusted_origins) return CGI_ERR_TOO_LARGE;
    trusted.texts[trusted.count++] = origin;
    return CGI_OK;
}
