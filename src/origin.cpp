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

bool is_lower(char byte) { return byte >= 'a' && byte <= 'z'; }
bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

// Where the scheme at `text` ends: a lower-case letter, then lower-case
// letters, digits, '+', '-' and '.'. `text` itself when there is none.
const char *scheme_end(const char *text) {
    if (!is_lower(*text)) return text;
    const char *end = text + 1;
    while (is_lower(*end) || is_digit(*end) || *end == '+' || *end == '-' || *end == '.') ++end;
    return end;
}

// A byte that a browser's host may hold: printable ASCII but upper case
// (hosts are sent lower-cased) and the bytes the URL Standard forbids in a
// domain, ':' among them, which starts the port.
bool is_host_byte(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    if (value <= 0x20 || value >= 0x7F || (byte >= 'A' && byte <= 'Z')) return false;
    return std::strchr("#%/:<>?@[\\]^|", byte) == nullptr;
}

// Where the host at `text` ends: a name of host bytes, or an IPv6 address
// in brackets, in lower-case hex digits and ':'. `text` itself when there
// is none.
const char *host_end(const char *text) {
    const char *end = text;
    if (*end != '[') {
        while (is_host_byte(*end)) ++end;
        return end;
    }
    ++end;
    while (is_digit(*end) || (*end >= 'a' && *end <= 'f') || *end == ':') ++end;
    return *end == ']' && end != text + 1 ? end + 1 : text;
}

// A port as browsers write it: 1 to 65535 in decimal, no leading zero.
bool is_port(const char *text) {
    if (*text < '1' || *text > '9') return false;
    long value = 0;
    for (; *text != '\0'; ++text) {
        if (!is_digit(*text)) return false;
        value = value * 10 + (*text - '0');
        if (value > 65535) return false;
    }
    return true;
}

// The port of the scheme, which browsers leave out of an origin.
bool is_default_port(const char *origin, const char *port) {
    return (std::strncmp(origin, "http://", 7) == 0 && std::strcmp(port, "80") == 0) ||
           (std::strncmp(origin, "https://", 8) == 0 && std::strcmp(port, "443") == 0);
}

// Whether `text` is "scheme://host[:port]" exactly as a browser writes it
// in Origin: the check compares it byte for byte, so any other text (a
// path, user information, upper case, a default port) would never match.
bool is_origin(const char *text) {
    const char *const scheme = scheme_end(text);
    if (scheme == text || std::strncmp(scheme, "://", 3) != 0) return false;
    const char *const host = scheme + 3;
    const char *const end = host_end(host);
    if (end == host) return false;
    if (*end == '\0') return true;
    return *end == ':' && is_port(end + 1) && !is_default_port(text, end + 1);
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
