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
constexpr int max_trusted_origins = 8;
const char *trusted_origins[max_trusted_origins];
int trusted_count = 0;

// The methods that change nothing: a request with one of them needs no
// check.
bool is_safe_method(const char *method) {
    return std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0 ||
           std::strcmp(method, "OPTIONS") == 0;
}

// What Sec-Fetch-Site says of a request from one of our own pages, or of
// one the user made by hand (a bookmark, the address bar).
bool is_own_site(const char *site) {
    return std::strcmp(site, "same-origin") == 0 || std::strcmp(site, "none") == 0;
}

// What follows the scheme of an origin "scheme://host[:port]", or null when
// the text has no scheme, as "null" has not. Whatever follows is compared
// with the Host header as it is: a browser sends neither a path nor user
// information in Origin, so such an Origin never matches.
const char *origin_host(const char *origin) {
    const char *separator = std::strstr(origin, "://");
    return separator != nullptr && separator != origin ? separator + 3 : nullptr;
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
    for (int i = 0; i < trusted_count; ++i) {
        if (std::strcmp(trusted_origins[i], origin) == 0) return true;
    }
    return false;
}

// An absent header and an empty one are the same: neither says anything.
const char *header(const char *name) {
    const char *value = io::env(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool may_change_state() {
    const char *method = header("REQUEST_METHOD");
    if (method != nullptr && is_safe_method(method)) return true;
    const char *origin = header("HTTP_ORIGIN");
    const char *site = header("HTTP_SEC_FETCH_SITE");
    // Every trusted text is an origin with a scheme: "null" is none of them.
    if (origin != nullptr && is_trusted(origin)) return true;
    if (site != nullptr) return is_own_site(site);
    // Neither header: not a browser, or one too old to send them, which
    // could not have been made to post by another site's page either.
    if (origin == nullptr) return true;
    // An Origin without a scheme, "null" above all, never matches the Host.
    const char *origin_hostport = origin_host(origin);
    const char *host = header("HTTP_HOST");
    return origin_hostport != nullptr && host != nullptr && std::strcmp(origin_hostport, host) == 0;
}

}  // namespace

void forget_trusted_origins() { trusted_count = 0; }

}  // namespace plaincgi

using namespace plaincgi;

extern "C" PLAINCGI_API int CGI_check_origin(void) {
    return may_change_state() ? CGI_OK : CGI_ERR_ORIGIN;
}

extern "C" PLAINCGI_API int CGI_trust_origin(const char *origin) {
    if (origin == nullptr || !is_origin(origin)) return CGI_ERR_INVALID;
    if (trusted_count == max_trusted_origins) return CGI_ERR_TOO_LARGE;
    trusted_origins[trusted_count] = origin;
    ++trusted_count;
    return CGI_OK;
}
