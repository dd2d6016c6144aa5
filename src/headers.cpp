// Response headers beyond the setups' blocks: a status, any header,
// Set-Cookie and the redirect after a POST, and the Content-type line that a
// program's own Content-Type stands in for. Every emitter checks all it is given before
// it writes a byte, so that a refused header leaves the answer untouched and
// no text from outside can end a header line or start another one.
#include <array>
#include <cstdint>
#include <cstring>

#include "codec.h"
#include "headers.h"
#include "io.h"
#include "plaincgi.h"
#include "simd.h"
#include "state.h"

namespace plaincgi {
namespace {

// Writes `value` in decimal just before `end` and returns where it starts;
// 10 bytes hold any value.
char *put_decimal(char *end, std::uint32_t value) {
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

// What each ASCII byte may be, one bit per use; bytes from 0x80 up are none
// of these.
enum ByteClass : unsigned char {
    token_byte = 1,      // RFC 9110 tchar: header names, cookie names
    cookie_octet = 2,    // RFC 6265 cookie-octet: cookie values
    attribute_byte = 4,  // RFC 6265 av-octet: Path and Domain values
};

constexpr bool is_token_byte(unsigned byte) {
    if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
        (byte >= 'A' && byte <= 'Z'))
        return true;
    for (const char *p = "!#$%&'*+-.^_`|~"; *p != '\0'; ++p) {
        if (static_cast<unsigned>(*p) == byte) return true;
    }
    return false;
}

constexpr bool is_cookie_octet(unsigned byte) {
    return byte > 0x20 && byte < 0x7F && byte != '"' && byte != ',' && byte != ';' && byte != '\\';
}

constexpr std::array<unsigned char, 128> make_byte_classes() {
    std::array<unsigned char, 128> classes{};
    for (unsigned byte = 0; byte < 128; ++byte) {
        unsigned bits = 0;
        if (is_token_byte(byte)) bits |= token_byte;
        if (is_cookie_octet(byte)) bits |= cookie_octet;
        if (byte >= 0x20 && byte < 0x7F && byte != ';') bits |= attribute_byte;
        classes[byte] = static_cast<unsigned char>(bits);
    }
    return classes;
}

constexpr std::array<unsigned char, 128> byte_classes = make_byte_classes();

// True when every byte of `text` is of `wanted`; `allow_empty` says whether
// the empty text passes. A null text never does.
bool all_of_class(const char *text, ByteClass wanted, bool allow_empty) {
    if (text == nullptr) return false;
    if (*text == '\0') return allow_empty;
    for (; *text != '\0'; ++text) {
        const auto byte = static_cast<unsigned char>(*text);
        if (byte >= 128 || (byte_classes[byte] & wanted) == 0) return false;
    }
    return true;
}

bool is_token(const char *text) { return all_of_class(text, token_byte, false); }

// A header value may hold any byte but the controls (tab excepted) and DEL:
// without CR, LF and the zero byte nothing can end the header line early.
bool is_safe_byte(unsigned char byte) { return (byte >= 0x20 && byte != 0x7F) || byte == '\t'; }

#if defined(__SSE2__)
bool block_is_safe(__m128i block) {
    const __m128i printable = _mm_cmpeq_epi8(_mm_max_epu8(block, _mm_set1_epi8(0x20)), block);
    const __m128i allowed = _mm_or_si128(printable, _mm_cmpeq_epi8(block, _mm_set1_epi8('\t')));
    const __m128i refused = _mm_cmpeq_epi8(block, _mm_set1_epi8(0x7F));
    return _mm_movemask_epi8(_mm_andnot_si128(refused, allowed)) == 0xFFFF;
}
#endif

// True when the `length` bytes at `text` may stand in a header value.
bool is_safe_value(const char *text, std::size_t length) {
    const char *p = text;
    const char *const end = text + length;
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        if (!block_is_safe(load16(p))) return false;
    }
#endif
    for (; p < end; ++p) {
        if (!is_safe_byte(static_cast<unsigned char>(*p))) return false;
    }
    return true;
}

#if defined(__SSE2__)
// RFC 6265 cookie-octets: 0x21 to 0x7E but '"', ',', ';' and '\\'. Signed
// compares leave the bytes from 0x80 up out with the controls.
bool block_is_cookie_octets(__m128i block) {
    const auto is = [block](char byte) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(byte)); };
    const __m128i above_space = _mm_cmpgt_epi8(block, _mm_set1_epi8(0x20));
    const __m128i refused = _mm_or_si128(_mm_or_si128(is('"'), is(',')),
                                         _mm_or_si128(_mm_or_si128(is(';'), is('\\')), is(0x7F)));
    return _mm_movemask_epi8(_mm_andnot_si128(refused, above_space)) == 0xFFFF;
}
#endif

// True when every byte of `text` is a cookie octet; the empty text passes.
bool is_cookie_value(const char *text) {
#if defined(__SSE2__)
    const char *p = text;
    const char *const end = text + std::strlen(text);
    for (; end - p >= 16; p += 16) {
        if (!block_is_cookie_octets(load16(p))) return false;
    }
    for (; p < end; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 128 || (byte_classes[byte] & cookie_octet) == 0) return false;
    }
    return true;
#else
    // Byte by byte, the class check that names and attributes take does it.
    return all_of_class(text, cookie_octet, true);
#endif
}

void write_bytes(const char *bytes, std::size_t length) { io::write(bytes, length); }
void write_text(const char *text) { io::write_text(text); }

// The line end of the two forms of each emitter: LF, or CR LF for the _RFC
// twins.
enum class LineEnd { lf, crlf };
constexpr LineEnd lf = LineEnd::lf;
constexpr LineEnd crlf = LineEnd::crlf;

const char *line_end_text(LineEnd line_end) { return line_end == crlf ? "\r\n" : "\n"; }

void end_line(LineEnd line_end) { write_text(line_end_text(line_end)); }

// The reason phrases of RFC 9110 and of the few later codes in common use
// (103, 428, 429, 431, 451, 511), in order of their codes. Each starts with
// one byte, 0x80 plus the code's last two digits; a drop in those begins the
// next hundred, since every class has its x00. A code in range without a
// phrase gets the name of its class.
constexpr char status_phrases[] =
    "\x80"
    "Continue\x81Switching Protocols\x83"
    "Early Hints"
    "\x80OK\x81"
    "Created\x82"
    "Accepted\x83Non-Authoritative Information\x84No Content"
    "\x85Reset Content\x86Partial Content"
    "\x80Multiple Choices\x81Moved Permanently\x82"
    "Found\x83See Other\x84Not Modified"
    "\x85Use Proxy\x87Temporary Redirect\x88Permanent Redirect"
    "\x80"
    "Bad Request\x81Unauthorized\x82Payment Required\x83"
    "Forbidden\x84Not Found"
    "\x85Method Not Allowed\x86Not Acceptable\x87Proxy Authentication Required"
    "\x88Request Timeout\x89"
    "Conflict\x8aGone\x8bLength Required\x8cPrecondition Failed"
    "\x8d"
    "Content Too Large\x8eURI Too Long\x8fUnsupported Media Type"
    "\x90Range Not Satisfiable\x91"
    "Expectation Failed\x95Misdirected Request"
    "\x96Unprocessable Content\x9aUpgrade Required\x9cPrecondition Required"
    "\x9dToo Many Requests\x9fRequest Header Fields Too Large"
    "\xb3Unavailable For Legal Reasons"
    "\x80Internal Server Error\x81Not Implemented\x82"
    "Bad Gateway"
    "\x83Service Unavailable\x84Gateway Timeout\x85HTTP Version Not Supported"
    "\x8bNetwork Authentication Required";

// Texts of one fixed width rather than pointers, which would each need a
// relocation when the library is loaded.
constexpr char class_phrases[][14] = {
    "Informational", "Successful", "Redirection", "Client Error", "Server Error",
};

bool is_marker(char byte) { return static_cast<unsigned char>(byte) >= 0x80; }

// Writes the phrase of `code` from the table, or returns false.
bool write_listed_phrase(int code) {
    int hundreds = 1;
    int last = -1;
    for (const char *p = status_phrases; *p != '\0';) {
        const int digits = static_cast<unsigned char>(*p) - 0x80;
        if (digits < last) ++hundreds;
        last = digits;
        const char *phrase = ++p;
        while (*p != '\0' && !is_marker(*p)) ++p;
        if (hundreds * 100 + digits == code) {
            write_bytes(phrase, static_cast<std::size_t>(p - phrase));
            return true;
        }
    }
    return false;
}

int write_status(int code, LineEnd line_end) {
    if (code < 100 || code > 599) return CGI_ERR_HEADER;
    // The code's three digits go in place of the zeros.
    char line[] = "Status: 000 ";
    put_decimal(line + 11, static_cast<std::uint32_t>(code));
    write_bytes(line, sizeof line - 1);
    if (!write_listed_phrase(code)) write_text(class_phrases[code / 100 - 1]);
    end_line(line_end);
    state.status_written = true;
    return CGI_OK;
}

// Whether the token `name` is "Content-Type", its letters in any case.
bool is_content_type_name(const char *name) {
    const char *rest = after_prefix(name, "content-type");
    return rest != nullptr && *rest == '\0';
}

int write_header(const char *name, const char *value, LineEnd line_end) {
    if (!is_token(name) || value == nullptr) return CGI_ERR_HEADER;
    const std::size_t value_length = std::strlen(value);
    if (!is_safe_value(value, value_length)) return CGI_ERR_HEADER;
    // An answer has one type: a second Content-Type is refused.
    const bool content_type = is_content_type_name(name);
    if (content_type && state.content_type_written) return CGI_ERR_HEADER;
    write_text(name);
    write_bytes(": ", 2);
    write_bytes(value, value_length);
    end_line(line_end);
    if (content_type) state.content_type_written = true;
    return CGI_OK;
}

// --- Set-Cookie ---

constexpr CGI_cookie default_cookie{};

constexpr long longest_max_age = 400L * 86400;

bool is_valid_cookie(const CGI_cookie &cookie) {
    return cookie.max_age >= 0 &&
           (cookie.path == nullptr || all_of_class(cookie.path, attribute_byte, false)) &&
           (cookie.domain == nullptr || all_of_class(cookie.domain, attribute_byte, false)) &&
           cookie.same_site >= CGI_SAME_SITE_LAX && cookie.same_site <= CGI_SAME_SITE_NONE;
}

void write_number_attribute(const char *label, std::uint32_t value) {
    char digits[10];
    char *const end = digits + sizeof digits;
    const char *begin = put_decimal(end, value);
    write_text(label);
    write_bytes(begin, static_cast<std::size_t>(end - begin));
}

constexpr char same_site_attributes[][18] = {
    "; SameSite=Lax",
    "; SameSite=Strict",
    "; SameSite=None",
};

// Path, Domain, the lifetime and the flags, in that order. Each text starts
// with the "; " before it, which saves a write an attribute.
void write_cookie_attributes(const CGI_cookie &cookie, bool deleting) {
    write_text("; Path=");
    write_text(cookie.path == nullptr ? "/" : cookie.path);
    if (cookie.domain != nullptr) {
        write_text("; Domain=");
        write_text(cookie.domain);
    }
    if (deleting || cookie.max_age > 0) {
        // A deleted cookie's lifetime is 0, which ends it at once. Browsers
        // keep a cookie 400 days at most (RFC 6265bis 5.6.2), so a longer
        // lifetime is written as that.
        const long capped = cookie.max_age < longest_max_age ? cookie.max_age : longest_max_age;
        write_number_attribute("; Max-Age=", deleting ? 0 : static_cast<std::uint32_t>(capped));
    }
    if (cookie.secure != 0 || cookie.same_site == CGI_SAME_SITE_NONE) write_text("; Secure");
    if (cookie.script_visible == 0) write_text("; HttpOnly");
    write_text(same_site_attributes[cookie.same_site]);
}

int write_set_cookie(const char *name, const char *value, const CGI_cookie *given,
                     LineEnd line_end) {
    const CGI_cookie &cookie = given == nullptr ? default_cookie : *given;
    const bool deleting = value == nullptr;
    // A deleted cookie is sent with an empty value.
    const char *const text = deleting ? "" : value;
    if (!is_token(name) || !is_valid_cookie(cookie) || !is_cookie_value(text))
        return CGI_ERR_HEADER;
    write_text("Set-Cookie: ");
    write_text(name);
    write_bytes("=", 1);
    write_text(text);
    write_cookie_attributes(cookie, deleting);
    end_line(line_end);
    return CGI_OK;
}

// --- the redirect after a POST ---

// A URL may hold no control byte and no space: either would let it end the
// Location line or be read differently by the server and the browser.
bool is_safe_url(const char *url) {
    if (url == nullptr || *url == '\0') return false;
    for (; *url != '\0'; ++url) {
        const auto byte = static_cast<unsigned char>(*url);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

int write_redirect(const char *url, LineEnd line_end) {
    if (!is_safe_url(url)) return CGI_ERR_HEADER;
    // A status the program wrote first stands: busybox httpd, for one, reads
    // a Status header only as the answer's first line, so a program that
    // also sets a cookie writes CGI_status(303) before it.
    if (!state.status_written) write_status(303, line_end);
    // The URL is safer than a header value must be, so the checked writer
    // writes it as it is.
    write_header("Location", url, line_end);
    write_content_type("text/html", line_end_text(line_end));
    end_line(line_end);
    write_text("<html><head><title>See Other</title></head><body><p><a href=\"");
    CGI_print_html_escaped(url);
    write_text("\">");
    CGI_print_html_escaped(url);
    write_text("</a></p></body></html>\n");
    return CGI_OK;
}

}  // namespace

void write_content_type(const char *type, const char *line_end) {
    if (state.content_type_written) return;
    write_text("Content-type: ");
    write_text(type);
    write_text(line_end);
}

}  // namespace plaincgi

using namespace plaincgi;

extern "C" PLAINCGI_API int CGI_status(int code) { return write_status(code, lf); }
extern "C" PLAINCGI_API int CGI_status_RFC(int code) { return write_status(code, crlf); }

extern "C" PLAINCGI_API int CGI_header(const char *name, const char *value) {
    return write_header(name, value, lf);
}
extern "C" PLAINCGI_API int CGI_header_RFC(const char *name, const char *value) {
    return write_header(name, value, crlf);
}

extern "C" PLAINCGI_API int CGI_set_cookie(const char *name, const char *value,
                                           const CGI_cookie *cookie) {
    if (value == nullptr) return CGI_ERR_HEADER;
    return write_set_cookie(name, value, cookie, lf);
}
extern "C" PLAINCGI_API int CGI_set_cookie_RFC(const char *name, const char *value,
                                               const CGI_cookie *cookie) {
    if (value == nullptr) return CGI_ERR_HEADER;
    return write_set_cookie(name, value, cookie, crlf);
}

extern "C" PLAINCGI_API int CGI_delete_cookie(const char *name, const CGI_cookie *cookie) {
    return write_set_cookie(name, nullptr, cookie, lf);
}
extern "C" PLAINCGI_API int CGI_delete_cookie_RFC(const char *name, const CGI_cookie *cookie) {
    return write_set_cookie(name, nullptr, cookie, crlf);
}

extern "C" PLAINCGI_API int CGI_redirect(const char *url) { return write_redirect(url, lf); }
extern "C" PLAINCGI_API int CGI_redirect_RFC(const char *url) { return write_redirect(url, crlf); }
