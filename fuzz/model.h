// A plain, literal model of what the library promises for decoding,
// encoding, splitting and escaping. It is written straight from the rules,
// byte by byte on NUL-terminated texts, with none of the library's shortcuts,
// so that the fuzz targets can compare the two.
#ifndef PLAINCGI_FUZZ_MODEL_H
#define PLAINCGI_FUZZ_MODEL_H

#include <optional>
#include <string>
#include <vector>

namespace model {

// One decoded byte. `either` marks a '%' followed by "0x": C libraries differ
// on whether that is a hex prefix (a zero byte) or a failed conversion ('?'),
// so both are accepted there.
struct Byte {
    unsigned char value;
    bool either;
};

// Decodes the NUL-terminated text as CGI_decode does: '+' to a space, '%'
// with two bytes after it converted by the rules of scanf("%2x").
std::vector<Byte> decode(const char *text);

// True when `actual` (at least decoded.size() + 1 bytes) holds exactly the
// decoded bytes followed by a terminator.
bool matches(const std::vector<Byte> &decoded, const char *actual);

// The encoding of the NUL-terminated text, rendered byte by byte with
// snprintf("%%%02x") for every byte that is not kept.
std::string encode(const char *text);

// One entry as the splitter should leave it; nullopt for a null pointer.
struct Entry {
    std::optional<std::vector<Byte>> name;
    std::optional<std::vector<Byte>> value;
};

// Splits the NUL-terminated text into `count` entries (count >= 1, text not
// empty). Entries beyond the terminator are left with null name and value.
std::vector<Entry> split(const char *text, int count);

// One more than the number of '&' before the first zero byte.
int field_count(const char *text);

// The HTML escaping of the text; null gives an empty text.
std::string escape_html(const char *text);

// --- cookies, headers and JSON ---

// The cookies of a Cookie header (NUL-terminated) as the library splits them:
// none for a header over 128 KiB or with more than 1000 cookies.
struct Cookie {
    std::string name;
    std::string value;
};
std::vector<Cookie> split_cookies(const char *header);

// Whether every byte may stand in an HTTP token (and there is one at least),
// in a cookie value (RFC 6265 cookie-octets; empty allowed), or in a header
// value (no control byte but tab, no DEL).
bool is_token(const std::string &text);
bool is_cookie_value(const std::string &text);
bool is_header_value(const std::string &text);

// The text with each ill-formed UTF-8 sequence replaced by U+FFFD, one per
// maximal subpart (Unicode 3.9, "U+FFFD Substitution of Maximal Subparts").
std::string replace_ill_formed_utf8(const std::string &text);

// --- JSON bodies ---

// What the JSON intake must make of a body by RFC 8259 and I-JSON, within
// a depth and a values limit: status 0 (taken), 10 (too large, `limit` the
// CGI_LIMIT_* that refused: 8 depth, 9 values) or 11 (malformed), deciding
// at the first fault in body order, and an object's duplicate names when
// the object closes. For a body taken, `outline` lists its values in body
// order: n, t, f; "#" the number as written ";"; "s" and "k" (a member's
// name) the decoded length ":" and bytes, or "?" alone for a text holding
// U+0000, whose member's value is then left out; "[" ... "]" and "{" ...
// "}" around what they hold.
struct JsonVerdict {
    int status;
    int limit;
    std::string outline;
};
JsonVerdict check_json(const std::string &body, std::size_t depth_limit, std::size_t values_limit);

}  // namespace model

#endif
