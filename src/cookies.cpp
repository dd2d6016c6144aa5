// The request's cookies: the HTTP_COOKIE header as browsers send it
// (RFC 6265 section 5.4: "name=value" pairs joined by "; "), copied once
// and split in place into a table of name and value pointers into the copy,
// the table and the copy in one block.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cookies.h"
#include "io.h"
#include "plaincgi.h"
#include "state.h"

namespace plaincgi {
namespace {

// The request's cookie table, taken on first use: its entries point into
// the copy of the header behind the table, in the same block.
CGI_namval *cookie_table = nullptr;
int cookie_count = 0;
bool cookies_taken = false;  // the cookie header was read for this request

bool is_blank(char byte) { return byte == ' ' || byte == '\t'; }

char *skip_blanks(char *p) {
    while (is_blank(*p)) ++p;
    return p;
}

// Ends the text [begin, end) at its last non-blank byte and returns where
// it now ends.
char *trim_end(char *begin, char *end) {
    while (end > begin && is_blank(end[-1])) --end;
    *end = '\0';
    return end;
}

// Removes one pair of double quotes around the value [value, end): RFC 6265
// allows them around the cookie octets, and they are not part of the value.
char *unquote(char *value, char *end) {
    if (end - value < 2 || value[0] != '"' || end[-1] != '"') return value;
    end[-1] = '\0';
    return value + 1;
}

// Splits the pair [begin, end) in place into `entry`. A pair without '='
// is a value with the empty name, as browsers keep and send it. The value
// is trimmed and unquoted in one place for both kinds of pair.
void split_pair(char *begin, char *end, CGI_namval *entry) {
    auto *equals =
        static_cast<char *>(std::memchr(begin, '=', static_cast<std::size_t>(end - begin)));
    char *value = begin;
    entry->name = end;  // the pair's terminator: the empty text
    if (equals != nullptr) {
        value = skip_blanks(equals + 1);
        trim_end(begin, equals);
        entry->name = begin;
    }
    entry->value = unquote(value, trim_end(value, end));
}

// Splits every non-empty pair of `text` into `entries`, which has room for
// as many as count_pairs() counts, and returns how many were filled.
int split_pairs(char *text, CGI_namval *entries) {
    int filled = 0;
    for (char *p = text;;) {
        p = skip_blanks(p);
        char *end = p;
        while (*end != '\0' && *end != ';') ++end;
        const bool last = *end == '\0';
        *end = '\0';
        // A pair of blanks only, as in "a=1;;b=2", is no cookie.
        if (end != p) split_pair(p, end, &entries[filled++]);
        if (last) return filled;
        p = end + 1;
    }
}

// The bounds of the table, fixed, whatever the form's limits are. A browser
// sends a few dozen cookies (Chromium keeps at most 180 for a domain), and
// the usual front ends refuse a header line over about 8 KiB by default
// (nginx, Apache, lighttpd). Linux gives a CGI program no environment string over 128 KiB,
// so the text bound only ever meets a FastCGI parameter, which no kernel
// bounds: without it, a 4 MiB header of "a;a;a;..." would cost 48 MiB of
// table on x86-64. The count is the default of the form's field limit, and
// PHP's max_input_vars, which bounds its cookies too. With both, the table
// and its copy cost at most 128 KiB + 1000 entries (24 KiB on x86-64).
constexpr std::size_t cookie_header_max = 128u << 10;
constexpr std::size_t cookie_count_max = 1000;
static_assert(cookie_count_max <= INT_MAX && cookie_header_max < SIZE_MAX / 2 &&
                  cookie_count_max * sizeof(CGI_namval) < SIZE_MAX / 2,
              "the block's size cannot overflow, on 32-bit targets too");

// The pairs split_pairs() fills: each stretch between ';' that holds a byte
// other than a blank. Counting stops one past `most`.
std::size_t count_pairs(const char *text, std::size_t most) {
    std::size_t pairs = 0;
    bool in_pair = false;
    for (const char *p = text; *p != '\0' && pairs <= most; ++p) {
        if (*p == ';') {
            in_pair = false;
        } else if (!in_pair && !is_blank(*p)) {
            in_pair = true;
            ++pairs;
        }
    }
    return pairs;
}

// Copies the request's HTTP_COOKIE header and splits the copy into the
// cookie table, once per accepted request, when a cookie function is first
// called. The intake itself never reads the header, so it does exactly what
// it did before cookies existed, and a program that never asks for a cookie
// pays nothing. A refused request has no cookies; so has one whose header is
// over the bounds above (all or nothing, as the form's limits refuse: never
// the first thousand of a flood), and one for which memory runs out. A login page then treats the
// client as not logged in.
void take_cookies() {
    if (cookies_taken) return;
    cookies_taken = true;
    const char *header = io::env("HTTP_COOKIE");
    if (header == nullptr) return;
    const std::size_t length = std::strlen(header);
    if (length > cookie_header_max) return;
    const std::size_t count = count_pairs(header, cookie_count_max);
    if (count == 0 || count > cookie_count_max) return;
    // One block, the table first for its alignment: one allocation that
    // either succeeds or leaves nothing to undo. Zeroed, as the entries'
    // reserved fields must be.
    auto *entries =
        static_cast<CGI_namval *>(std::calloc(count * sizeof(CGI_namval) + length + 1, 1));
    if (entries == nullptr) return;
    auto *text = reinterpret_cast<char *>(entries + count);
    std::memcpy(text, header, length + 1);
    cookie_count = split_pairs(text, entries);
    cookie_table = entries;
}

}  // namespace

void release_cookies() {
    std::free(cookie_table);
    cookie_table = nullptr;
    cookie_count = 0;
    cookies_taken = false;
}

}  // namespace plaincgi

using namespace plaincgi;

// How many cookies the request has: none unless an intake accepted it (a
// later refused intake included), else its table, taken on first use.
extern "C" PLAINCGI_API int CGI_number_of_cookies(void) {
    if (!state.request_taken) return 0;
    take_cookies();
    return cookie_count;
}

extern "C" PLAINCGI_API const CGI_namval *CGI_get_cookie(int index) {
    return index >= 0 && index < CGI_number_of_cookies() ? &cookie_table[index] : nullptr;
}

extern "C" PLAINCGI_API const char *CGI_find_cookie(const char *name) {
    const int count = name != nullptr ? CGI_number_of_cookies() : 0;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(cookie_table[i].name, name) == 0) return cookie_table[i].value;
    }
    return nullptr;
}
