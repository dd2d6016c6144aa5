// JSON output: the application/json header, strings that are valid JSON
// whatever bytes they are given, and the parameter table as one value.
#include <array>
#include <cstdint>
#include <cstring>

#include "headers.h"
#include "io.h"
#include "plaincgi.h"
#include "simd.h"
#include "state.h"

namespace plaincgi {
namespace {

// How each ASCII byte is written inside a string: 0 as itself, 'u' as
// \u00XX, any other letter after a backslash. '<', '>' and '&' are written
// as \u00XX so that the text cannot close a script element or start markup
// when a page embeds it.
constexpr std::array<char, 128> make_ascii_escapes() {
    std::array<char, 128> escapes{};
    for (std::size_t byte = 0; byte < 0x20; ++byte) escapes[byte] = 'u';
    escapes['\b'] = 'b';
    escapes['\f'] = 'f';
    escapes['\n'] = 'n';
    escapes['\r'] = 'r';
    escapes['\t'] = 't';
    escapes['"'] = '"';
    escapes['\\'] = '\\';
    escapes['<'] = escapes['>'] = escapes['&'] = 'u';
    return escapes;
}

constexpr std::array<char, 128> ascii_escapes = make_ascii_escapes();

// As with the HTML escaper, output is gathered on the stack and written a
// couple of kilobytes at a time. The slack past the capacity takes one step
// of the block path (32 six-byte escapes and the stores behind them) and one
// character after it.
constexpr std::size_t json_capacity = 2048;
constexpr std::size_t json_slack = 256;

char *make_room(char *buffer, char *out) {
    if (out <= buffer + json_capacity) return out;
    io::write(buffer, static_cast<std::size_t>(out - buffer));
    return buffer;
}

// Writes the escape of an ASCII byte that has one: \u00XX in lowercase hex
// digits, or a backslash and the byte's letter.
char *put_escape(char *out, unsigned char byte) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    const char escape = ascii_escapes[byte];
    if (escape == 'u') {
        std::memcpy(out, "\\u00", 4);
        out[4] = hex_digits[byte >> 4];
        out[5] = hex_digits[byte & 15];
        return out + 6;
    }
    out[0] = '\\';
    out[1] = escape;
    return out + 2;
}

char *put_ascii(char *out, unsigned char byte) {
    if (ascii_escapes[byte] != 0) return put_escape(out, byte);
    *out = static_cast<char>(byte);
    return out + 1;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the UTF-8 sequence that `lead` begins (Unicode table 3-7),
// or 0 when no well-formed one starts with it.
std::size_t sequence_length(unsigned lead) {
    if (lead < 0xC2 || lead > 0xF4) return 0;
    return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// How many bytes at `p`, its lead included, agree with a well-formed
// sequence of `length` bytes: all of them when it is one, else the "maximal
// subpart" that Unicode replaces with one U+FFFD, as browsers do. The text's
// terminating zero is no continuation byte, so no check reads past it.
std::size_t matching_bytes(const unsigned char *p, std::size_t length) {
    const unsigned lead = p[0];
    // The second byte's range narrows for the leads that would otherwise
    // allow overlong forms, surrogates or code points past U+10FFFF.
    const unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < low || p[1] > high) return 1;
    std::size_t matched = 2;
    while (matched < length && is_continuation(p[matched])) ++matched;
    return matched;
}

// Writes the character at *p and moves *p past it. At most six bytes.
char *put_character(char *out, const unsigned char **p) {
    const unsigned char *at = *p;
    if (at[0] < 0x80) {
        *p = at + 1;
        return put_ascii(out, at[0]);
    }
    const std::size_t length = sequence_length(at[0]);
    const std::size_t matched = length == 0 ? 1 : matching_bytes(at, length);
    if (matched != length) {
        *p = at + matched;
        std::memcpy(out, "\xEF\xBF\xBD", 3);  // U+FFFD REPLACEMENT CHARACTER
        return out + 3;
    }
    *p = at + length;
    // U+2028 and U+2029 end a line in JavaScript, though not in JSON.
    if (at[0] == 0xE2 && at[1] == 0x80 && (at[2] == 0xA8 || at[2] == 0xA9)) {
        std::memcpy(out, at[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
        return out + 6;
    }
    std::memcpy(out, at, length);
    return out + length;
}

#if defined(__SSE2__)
// Lanes that need more than a copy: controls, non-ASCII bytes, and the five
// bytes escaped. Setting one bit folds two of those onto one compare: '"'
// (0x22) and '&' (0x26) differ in bit 2 alone, '<' (0x3C) and '>' (0x3E) in
// bit 1 alone, and no other byte lands on either.
__m128i attention(__m128i block) {
    const __m128i plain = _mm_cmpgt_epi8(block, _mm_set1_epi8(0x1F));  // signed: 0x20..0x7F
    const __m128i quote_or_amp =
        _mm_cmpeq_epi8(_mm_or_si128(block, _mm_set1_epi8(4)), _mm_set1_epi8(0x26));
    const __m128i angle =
        _mm_cmpeq_epi8(_mm_or_si128(block, _mm_set1_epi8(2)), _mm_set1_epi8(0x3E));
    const __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
    return _mm_or_si128(_mm_cmpeq_epi8(plain, _mm_setzero_si128()),
                        _mm_or_si128(_mm_or_si128(quote_or_amp, angle), backslash));
}
#endif

#if defined(__SSE2__)
// Writes the 32 bytes at *p, or those before the first byte that is not
// ASCII, escaping as needed, and moves *p past them. As in the HTML
// escaper, the two blocks are stored whole and stored again behind each
// escape, so the plain runs between escapes cost no work of their own; the
// stores read up to 64 bytes ahead of *p.
char *put_block(char *out, const unsigned char **p) {
    const char *const in = reinterpret_cast<const char *>(*p);
    const __m128i low = load16(in);
    const __m128i high = load16(in + 16);
    store16(out, low);
    store16(out + 16, high);
    auto lanes = static_cast<std::uint32_t>(_mm_movemask_epi8(attention(low))) |
                 static_cast<std::uint32_t>(_mm_movemask_epi8(attention(high))) << 16;
    std::size_t done = 0;  // bytes of the blocks that are written
    for (; lanes != 0; lanes &= lanes - 1) {
        const auto special = static_cast<std::size_t>(__builtin_ctz(lanes));
        const auto byte = static_cast<unsigned char>(in[special]);
        out += special - done;
        // A character beyond ASCII is the scalar path's, from its first byte.
        if (byte >= 0x80) {
            *p += special;
            return out;
        }
        out = put_escape(out, byte);
        done = special + 1;
        store16(out, load16(in + done));
        store16(out + 16, load16(in + done + 16));
    }
    *p += 32;
    return out + (32 - done);
}
#endif

void write_string(const char *text) {
    auto p = reinterpret_cast<const unsigned char *>(text);
    const auto *const end = p + std::strlen(text);
    char buffer[json_capacity + json_slack];
    char *out = buffer;
    *out++ = '"';
    while (p < end) {
        out = make_room(buffer, out);
#if defined(__SSE2__)
        if (end - p >= 64) {
            const unsigned char *const before = p;
            out = put_block(out, &p);
            if (p != before + 32) out = put_character(out, &p);
            continue;
        }
#endif
        out = put_character(out, &p);
    }
    *out++ = '"';
    io::write(buffer, static_cast<std::size_t>(out - buffer));
}

}  // namespace
}  // namespace plaincgi

using namespace plaincgi;

extern "C" PLAINCGI_API void CGI_json_setup(void) {
    write_content_type("application/json", "\n");
    io::write_text("\n");
}

extern "C" PLAINCGI_API void CGI_json_setup_RFC(void) {
    write_content_type("application/json", "\r\n");
    io::write_text("\r\n");
}

extern "C" PLAINCGI_API void CGI_json_string(const char *text) {
    if (text == nullptr) {
        io::write_text("null");
        return;
    }
    write_string(text);
}

extern "C" PLAINCGI_API void CGI_json_form(void) {
    io::write_text("[");
    for (int i = 0; i < state.cgicount; ++i) {
        if (i > 0) io::write_text(",");
        io::write_text("{\"name\":");
        CGI_json_string(cgidata[i].name);
        io::write_text(",\"value\":");
        CGI_json_string(cgidata[i].value);
        io::write_text("}");
    }
    io::write_text("]");
}
