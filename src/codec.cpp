// Text codecs: URL decoding in place, URL encoding into a new buffer, and
// lower-casing in place.
#include "codec.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "plaincgi.h"
#include "simd.h"

namespace plaincgi {
namespace {

// White space as the C locale's isspace() sees it, which is what scanf skips
// before a number.
constexpr bool is_scanf_space(unsigned char byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// A byte's value as a hex digit, or 16 and above for any other byte. Written
// without branches, since escapes mix upper- and lower-case digits too
// unpredictably for them.
constexpr unsigned hex_value(unsigned char byte) {
    const unsigned digit = byte - unsigned{'0'};
    const unsigned letter = (byte | 0x20u) - unsigned{'a'};
    const unsigned as_letter = letter < 6 ? letter + 10 : 16;
    return digit < 10 ? digit : as_letter;
}

// The conversion scanf("%2x") makes of the text at `digits`, written out so
// that it never measures the rest of the text (glibc's sscanf does, which
// makes decoding quadratic). White space is skipped without counting toward
// the width; a sign counts toward it; one or two hex digits convert. A "0x"
// prefix is refused so that every C library gives the same bytes. Returns the
// low 8 bits of the number, or -1 when nothing converts.
int convert_hex_field(const char *digits, const char *end) {
    const char *p = digits;
    while (p < end && is_scanf_space(static_cast<unsigned char>(*p))) ++p;
    // The field's width of two bytes counts its sign.
    const char *stop = end - p > 2 ? p + 2 : end;
    const bool negative = p < stop && *p == '-';
    if (p < stop && (*p == '+' || negative))
        ++p;
    else if (stop - p == 2 && p[0] == '0' && (p[1] | 0x20) == 'x')
        return -1;
    const char *first_digit = p;
    unsigned value = 0;
    for (; p < stop && hex_value(static_cast<unsigned char>(*p)) < 16; ++p)
        value = value * 16 + hex_value(static_cast<unsigned char>(*p));
    if (p == first_digit) return -1;
    if (negative) value = 0u - value;
    return static_cast<int>(value & 0xFFu);
}

#if defined(__SSE2__)
// Moves a run of ordinary bytes; short runs, the common case between
// escapes, are not worth a call.
void move_run(char *dst, const char *src, std::size_t length) {
    if (dst == src) return;
    if (length >= 16) {
        std::memmove(dst, src, length);
        return;
    }
    for (std::size_t i = 0; i < length; ++i) dst[i] = src[i];
}
#endif

// Decodes the '%' at src (with at least two bytes after it before end) into
// dst. On x86, where the block loop decodes runs of escapes, the common
// case, two hex digits, is taken without scanf's rules; elsewhere the one
// conversion does for all, in less code.
void decode_escape(char *dst, const char *src, const char *src_end) {
#if defined(__SSE2__)
    const unsigned high = hex_value(static_cast<unsigned char>(src[1]));
    const unsigned low = hex_value(static_cast<unsigned char>(src[2]));
    if ((high | low) < 16) {
        *dst = static_cast<char>(high << 4 | low);
        return;
    }
#endif
    const int byte = convert_hex_field(src + 1, src_end);
    *dst = byte < 0 ? '?' : static_cast<char>(byte);
}

// Decodes the one byte or escape at src into *dst_io and returns where the
// input goes on: a '+' is a space, a '%' with two bytes after it an escape,
// and anything else (a '%' near the end too) stays as it is.
const char *decode_step(char **dst_io, const char *src, const char *src_end) {
    char *dst = (*dst_io)++;
    if (*src == '%' && src_end - src >= 3) {
        decode_escape(dst, src, src_end);
        return src + 3;
    }
    *dst = *src == '+' ? ' ' : *src;
    return src + 1;
}

#if defined(__SSE2__)
// Sixteen bytes at a time: '+' turns into a space inside the block, so only
// a '%' leaves the vector path. Returns how far src got; dst moves as far
// as the decoded bytes go.
const char *decode_blocks(char **dst_io, const char *src, const char *src_end) {
    char *dst = *dst_io;
    // Decoding into a buffer of its own (the splitter's copies), a whole
    // block may be stored even when only its first bytes count. In place,
    // only the bytes that count are stored: whatever lies behind the final
    // terminator stays as the byte-by-byte loop leaves it.
    const bool separate = dst != src;
    const __m128i plus_to_space = _mm_set1_epi8('+' ^ ' ');
    while (src_end - src >= 16) {
        const __m128i chunk = load16(src);
        const __m128i plus = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('+'));
        const __m128i fixed = _mm_xor_si128(chunk, _mm_and_si128(plus, plus_to_space));
        const int percent = mask_of(chunk, '%');
        if (percent == 0) {
            // The block is in a register already, so an overlapping store
            // in place cannot clobber input that is still to be read.
            store16(dst, fixed);
            src += 16;
            dst += 16;
            continue;
        }
        const auto before = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(percent)));
        if (separate) {
            store16(dst, fixed);
        } else {
            alignas(16) char block[16];
            _mm_store_si128(reinterpret_cast<__m128i *>(block), fixed);
            move_run(dst, block, before);
        }
        dst += before;
        src += before;
        // Escapes come in runs (a UTF-8 character is two to four of them).
        while (src_end - src >= 3 && *src == '%') {
            decode_escape(dst++, src, src_end);
            src += 3;
        }
        if (src_end - src < 3) break;
    }
    *dst_io = dst;
    return src;
}
#endif

// The bytes CGI_encode writes as one byte, a bit each: the printable ones
// outside the reserved set, and the space (as '+'). Sixteen bytes where a
// table of encodings would take a kilobyte, which small boards feel.
constexpr std::array<std::uint32_t, 4> make_kept_bits() {
    std::array<std::uint32_t, 4> bits{};
    for (unsigned byte = 0x20; byte <= 0x7E; ++byte) {
        if (std::string_view("<>\"#%{}|\\^[]';?:@=&+").find(static_cast<char>(byte)) ==
            std::string_view::npos)
            bits[byte >> 5] |= std::uint32_t{1} << (byte & 31);
    }
    return bits;
}

constexpr std::array<std::uint32_t, 4> kept_bits = make_kept_bits();
constexpr char lower_hex_digits[] = "0123456789abcdef";

char *encode_byte(char *out, unsigned char byte) {
    if (byte < 0x80 && ((kept_bits[byte >> 5] >> (byte & 31)) & 1) != 0) {
        *out = byte == ' ' ? '+' : static_cast<char>(byte);
        return out + 1;
    }
    out[0] = '%';
    out[1] = lower_hex_digits[byte >> 4];
    out[2] = lower_hex_digits[byte & 0x0F];
    return out + 3;
}

#if defined(__SSE2__)
// Lanes whose byte lies in [low, high].
__m128i in_range(__m128i chunk, char low, char high) {
    // Shifted so that the range starts at the smallest signed byte, one
    // signed comparison tests both ends.
    const __m128i shifted = _mm_add_epi8(chunk, _mm_set1_epi8(static_cast<char>(-128 - low)));
    return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + (high - low) + 1)));
}

// Encodes 16-byte blocks of words: letters, digits, ",-./" and spaces, all
// of which CGI_encode keeps (the space as '+'). A block holding anything
// else is encoded byte by byte. Stops 16 bytes short of end; *src_io and the
// result say how far input and output got.
char *encode_words(char *out, const char **src_io, const char *end) {
    const char *src = *src_io;
    const __m128i space_to_plus = _mm_set1_epi8(' ' ^ '+');
    while (end - src >= 16) {
        const __m128i chunk = load16(src);
        const __m128i space = _mm_cmpeq_epi8(chunk, _mm_set1_epi8(' '));
        const __m128i word =
            _mm_or_si128(_mm_or_si128(in_range(chunk, ',', '9'),
                                      in_range(_mm_or_si128(chunk, _mm_set1_epi8(0x20)), 'a', 'z')),
                         space);
        // The output has three bytes per input byte, so a whole block fits
        // wherever fewer than 16 of them count.
        store16(out, _mm_xor_si128(chunk, _mm_and_si128(space, space_to_plus)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(word));
        if (mask == 0xFFFF) {
            src += 16;
            out += 16;
            continue;
        }
        const auto kept = static_cast<unsigned>(__builtin_ctz(~mask));
        src += kept;
        out += kept;
        for (const char *block_end = src + (16 - kept); src < block_end; ++src)
            out = encode_byte(out, static_cast<unsigned char>(*src));
    }
    *src_io = src;
    return out;
}
#else
char *encode_words(char *out, const char **, const char *) { return out; }
#endif

}  // namespace

char *decode_span(char *dst, const char *src, const char *src_end) {
#if defined(__SSE2__)
    src = decode_blocks(&dst, src, src_end);
#endif
    // Byte by byte: on x86 the fewer than 16 bytes that are left, often no
    // more than a short field holds; elsewhere all of them, in the least
    // code.
    while (src < src_end) src = decode_step(&dst, src, src_end);
    return dst;
}

// The first byte in [p, end) that is a or b, or end. Plain runs are what
// splitting spends its time on, so on x86 this scans in bulk; elsewhere a
// byte loop is the least code.
const char *find_either(const char *p, const char *end, char a, char b) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i chunk = load16(p);
        const int mask = mask_of(chunk, a) | mask_of(chunk, b);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && *p != a && *p != b) ++p;
    return p;
}

// Counting the '&' of a large form is a pass of its own over the text before
// the table is allocated, so it goes a block at a time.
std::size_t count_byte(const char *p, const char *end, char byte) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(byte);
    const __m128i zero = _mm_setzero_si128();
    // Each lane counts down by one per hit, so at most 255 blocks go into
    // the byte-wide counters before they are summed.
    const auto lane_sum = [zero](__m128i lanes) {
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    };
    std::size_t count = 0;
    while (end - p >= 16) {
        const std::size_t blocks =
            std::min<std::size_t>(static_cast<std::size_t>(end - p) / 16, 255);
        __m128i lanes = zero;
        for (std::size_t i = 0; i < blocks; ++i, p += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(load16(p), wanted));
        count += lane_sum(lanes);
    }
    // The last bytes as one more block, padded with a byte that is not the
    // one counted; a loop here would be vectorised into more code than all
    // of the above.
    if (p < end) {
        alignas(16) char tail[16];
        std::memset(tail, static_cast<unsigned char>(byte) ^ 1, sizeof tail);
        std::memcpy(tail, p, static_cast<std::size_t>(end - p));
        count += lane_sum(_mm_sub_epi8(zero, _mm_cmpeq_epi8(load16(tail), wanted)));
    }
    return count;
#else
    std::size_t count = 0;
    for (; p < end; ++p) count += *p == byte;
    return count;
#endif
}

// What follows `word` (in lower case) at the start of `text`, its letters
// in any case, or null when `text` does not start with it. ASCII only, as
// header names and parameters are, whatever the program's locale.
const char *after_prefix(const char *text, const char *word) {
    for (; *word != '\0'; ++text, ++word) {
        if (*text == *word) continue;
        // Not the same byte: the same letter only if it is an upper-case one.
        if (*text < 'A' || *text > 'Z' || (*text | 0x20) != *word) return nullptr;
    }
    return text;
}

}  // namespace plaincgi

extern "C" PLAINCGI_API void CGI_decode(char *text) {
    if (text == nullptr) return;
    char *end = plaincgi::decode_span(text, text, text + std::strlen(text));
    *end = '\0';
}

extern "C" PLAINCGI_API char *CGI_encode(const char *text) {
    const std::size_t length = std::strlen(text);
    // Leave three bytes per input byte for the worst case, plus the end.
    if (length > (SIZE_MAX - 1) / 3) return nullptr;
    auto *encoded = static_cast<char *>(std::malloc(3 * length + 1));
    if (encoded == nullptr) return nullptr;
    const char *p = text;
    char *out = plaincgi::encode_words(encoded, &p, text + length);
    for (; *p != '\0'; ++p) out = plaincgi::encode_byte(out, static_cast<unsigned char>(*p));
    *out = '\0';
    return encoded;
}

extern "C" PLAINCGI_API void CGI_tolower(char *text) {
    for (char *p = text; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        // 0xFF read as a signed char is EOF, which tolower() leaves alone;
        // every other byte goes in as unsigned, the only range tolower() is
        // defined on, and maps as its signed value does in glibc's tables.
        if (byte != 0xFF) *p = static_cast<char>(std::tolower(byte));
    }
}
