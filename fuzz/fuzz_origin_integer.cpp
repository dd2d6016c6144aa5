// The origin check and the integer reader. The first byte chooses the
// method and which headers are present; then come Sec-Fetch-Site, Origin,
// Host, a trusted origin and the integer field's value, each up to a zero
// byte, and 16 bytes of bounds. CGI_check_origin must decide as the rules
// written out here do, and CGI_get_integer must read exactly what
// std::from_chars reads whole (an optional '-' and digits, no overflow),
// within the bounds, and leave its output alone otherwise.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "plaincgi.h"
#include "support.h"

namespace {

fuzz::EnvVar request_method("REQUEST_METHOD");
fuzz::EnvVar query_string("QUERY_STRING");
fuzz::EnvVar sec_fetch_site("HTTP_SEC_FETCH_SITE");
fuzz::EnvVar origin_header("HTTP_ORIGIN");
fuzz::EnvVar host_header("HTTP_HOST");

const char *const methods[8] = {nullptr, "GET", "HEAD", "OPTIONS", "POST", "PUT", "get", ""};

struct Request {
    const char *method;
    bool has_site, has_origin, has_host, trust;
    std::string site, origin, host, trusted;
};

void set_or_unset(fuzz::EnvVar &variable, bool present, const std::string &value) {
    if (present)
        variable.set(value);
    else
        variable.unset();
}

bool only_of(const std::string &text, const char *allowed) {
    return text.find_first_not_of(allowed) == std::string::npos;
}

// A host name as the manual page gives it: printable ASCII bytes but
// upper case and "#%/:<>?@[\]^|".
bool is_host_name(const std::string &host) {
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || (c >= 'A' && c <= 'Z')) return false;
        if (std::strchr("#%/:<>?@[\\]^|", c) != nullptr) return false;
    }
    return !host.empty();
}

// Whether CGI_trust_origin takes `text`: "scheme://host[:port]" as the
// manual page describes it, taken apart here with std::string.
bool is_origin(const std::string &text) {
    const std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0) return false;
    const std::string scheme = text.substr(0, scheme_end);
    if (scheme[0] < 'a' || scheme[0] > 'z') return false;
    if (!only_of(scheme, "abcdefghijklmnopqrstuvwxyz0123456789+-.")) return false;
    const std::string rest = text.substr(scheme_end + 3);
    std::size_t host_end = 0;
    if (!rest.empty() && rest[0] == '[') {
        host_end = rest.find(']');
        if (host_end == std::string::npos || host_end == 1) return false;
        if (!only_of(rest.substr(1, host_end - 1), "0123456789abcdef:")) return false;
        ++host_end;
    } else {
        host_end = std::min(rest.find(':'), rest.size());
        if (!is_host_name(rest.substr(0, host_end))) return false;
    }
    if (host_end == rest.size()) return true;
    if (rest[host_end] != ':') return false;
    const std::string port = rest.substr(host_end + 1);
    if (port.empty() || port.size() > 5 || port[0] == '0' || !only_of(port, "0123456789"))
        return false;
    long value = 0;
    std::from_chars(port.data(), port.data() + port.size(), value);
    return value <= 65535;
}

// The rules, one after the other, as the manual page gives them.
int expected_origin_result(const Request &r) {
    const std::string method = r.method != nullptr ? r.method : "";
    if (method == "GET" || method == "HEAD" || method == "OPTIONS") return CGI_OK;
    const bool origin = r.has_origin && !r.origin.empty();
    const bool trusted = r.trust && is_origin(r.trusted);
    if (origin && trusted && r.origin == r.trusted) return CGI_OK;
    if (r.has_site && !r.site.empty())
        return r.site == "same-origin" || r.site == "none" ? CGI_OK : CGI_ERR_ORIGIN;
    if (!origin) return CGI_OK;
    const std::size_t scheme_end = r.origin.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0) return CGI_ERR_ORIGIN;
    if (!r.has_host || r.host.empty()) return CGI_ERR_ORIGIN;
    return r.origin.substr(scheme_end + 3) == r.host ? CGI_OK : CGI_ERR_ORIGIN;
}

void check_origin(const Request &r) {
    if (r.method != nullptr)
        request_method.set(r.method);
    else
        request_method.unset();
    set_or_unset(sec_fetch_site, r.has_site, r.site);
    set_or_unset(origin_header, r.has_origin, r.origin);
    set_or_unset(host_header, r.has_host, r.host);
    if (r.trust)
        FUZZ_CHECK(CGI_trust_origin(r.trusted.c_str()) ==
                   (is_origin(r.trusted) ? CGI_OK : CGI_ERR_INVALID));
    FUZZ_CHECK(CGI_check_origin() == expected_origin_result(r));
    CGI_cleanup();
    // The cleanup forgot the trusted origin.
    if (r.trust && r.has_origin && r.origin == r.trusted) {
        const Request untrusted = {r.method, r.has_site, r.has_origin, r.has_host, false,
                                   r.site,   r.origin,   r.host,       ""};
        FUZZ_CHECK(CGI_check_origin() == expected_origin_result(untrusted));
    }
}

long long read_bound(fuzz::Reader &reader) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | reader.byte();
    return static_cast<long long>(bits);
}

// Every byte of the value percent-encoded, so that the table holds it as
// given.
std::string encoded(const std::string &value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string query = "n=";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        query += '%';
        query += hex[byte >> 4];
        query += hex[byte & 15];
    }
    return query;
}

void check_integer(const std::string &value, long long min, long long max) {
    const std::string query = encoded(value);
    request_method.set("GET");
    query_string.set(query);
    FUZZ_CHECK(CGI_save_env() == CGI_OK);
    long long model = 0;
    const char *end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, model);
    const bool whole = error == std::errc() && stop == end;
    const int expected = whole && model >= min && model <= max ? CGI_OK : CGI_ERR_INVALID;
    long long number = 0x5A5A5A5A;
    FUZZ_CHECK(CGI_get_integer("n", min, max, &number) == expected);
    FUZZ_CHECK(number == (expected == CGI_OK ? model : 0x5A5A5A5A));
    FUZZ_CHECK(CGI_get_integer("m", min, max, &number) == CGI_ERR_MISSING);
    // The value, as one of one choice, and as a repeated name's only value.
    const char *const choices[] = {value.c_str(), nullptr};
    int index = -1;
    FUZZ_CHECK(CGI_get_choice("n", choices, &index) == CGI_OK && index == 0);
    int position = 0;
    const char *first = CGI_get_next_value("n", &position);
    FUZZ_CHECK(first != nullptr && std::strcmp(first, value.c_str()) == 0);
    FUZZ_CHECK(CGI_get_next_value("n", &position) == nullptr);
    CGI_cleanup();
    query_string.unset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Reader reader(data, size);
    const std::uint8_t flags = reader.byte();
    Request r{};
    r.method = methods[flags & 7];
    r.has_site = (flags & 0x08) != 0;
    r.has_origin = (flags & 0x10) != 0;
    r.has_host = (flags & 0x20) != 0;
    r.trust = (flags & 0x40) != 0;
    r.site = reader.text();
    r.origin = reader.text();
    r.host = reader.text();
    r.trusted = reader.text();
    // The trusted origin is the Origin itself half the time, so that both
    // sides of the comparison are reached.
    if ((flags & 0x80) != 0) r.trusted = r.origin;
    const std::string value = reader.text();
    const long long min = read_bound(reader);
    const long long max = read_bound(reader);
    check_origin(r);
    check_integer(value, min, max);
    request_method.unset();
    sec_fetch_site.unset();
    origin_header.unset();
    host_header.unset();
    fuzz::check_empty_state();
    return 0;
}
