// The JSON request body: read whole, checked in one pass as strict JSON
// (RFC 8259 and I-JSON, RFC 7493), and kept as one array of 16-byte records,
// one per value, that point into the body (json_document.h); the getters
// (json_lookup.cpp) find a value by its JSON Pointer by walking them.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec.h"
#include "io.h"
#include "json_document.h"
#include "json_reader.h"
#include "limits.h"
#include "multipart.h"
#include "plaincgi.h"
#include "simd.h"
#include "table.h"

namespace plaincgi {

Document document{};

namespace {

// The name of a value that is no object's member.
constexpr std::uint32_t no_name = UINT32_MAX;
// The parent of the whole document.
constexpr std::uint32_t no_parent = UINT32_MAX;

// The body is followed by zero bytes: the first ends every scan, as no
// JSON token holds one, and the rest let a scan load a 16-byte block or
// compare a literal wherever it stands without reading past the buffer.
constexpr std::size_t padding = 16;
// Offsets and indexes are 32 bits wide: a longer body is refused by the
// text limit, whatever the program set it to.
constexpr std::size_t longest_body = UINT32_MAX - padding;

// The parse's state: the records so far and the open array or object.
struct Parser {
    const unsigned char *text;
    char *decoded;  // the document's decoded copy
    JsonValue *values;
    std::uint32_t count;
    std::uint32_t capacity;  // records room was made for: see make_room
    std::size_t depth;       // arrays and objects open
    std::size_t most_depth;  // the depth limit
    std::uint32_t parent;    // the innermost open one, or no_parent
    std::uint32_t *slots;    // the table of check_names, 2 * capacity slots
};

std::uint32_t offset_of(const Parser &parser, const unsigned char *p) {
    return static_cast<std::uint32_t>(p - parser.text);
}

bool is_digit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

// JSON's white space: space, tab, line feed and carriage return only.
const unsigned char *skip_space(const unsigned char *p) {
    while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') ++p;
    return p;
}

// The value of a hex digit, or -1.
int hex_value(unsigned char byte) {
    if (is_digit(byte)) return byte - '0';
    const unsigned letter = byte | 0x20u;  // lower case
    return letter >= 'a' && letter <= 'f' ? static_cast<int>(letter - 'a' + 10) : -1;
}

// The four hex digits at p as a UTF-16 unit, or -1. The first byte that is
// no digit stops the reading, so the terminator is never passed.
long read_unit(const unsigned char *p) {
    long unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(p[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_high_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The byte that the one-letter escape `letter` stands for, or 0 when JSON
// has no such escape. A list of pairs, each letter and then its byte, for
// size alone: as a switch, GCC makes a jump table of the 83 bytes from '"'
// to 't', 96 bytes more of the stripped library on mipsel (measured with
// scripts/footprint.sh). The switch is the plain form to go back to when
// the budget allows.
unsigned char escaped_byte(unsigned char letter) {
    static constexpr char pairs[] = "\"\"\\\\//b\bf\fn\nr\rt\t";
    static_assert(sizeof pairs == 2 * 8 + 1, "the eight one-letter escapes, in pairs");
    for (std::size_t i = 0; i + 1 < sizeof pairs; i += 2)
        if (static_cast<unsigned char>(pairs[i]) == letter)
            return static_cast<unsigned char>(pairs[i + 1]);
    return 0;
}

// The escape at p (a backslash): its code point in *code_point, and where
// the text goes on; null for an escape JSON does not have, or a surrogate
// that is not one half of a pair (I-JSON allows no lone one).
const unsigned char *read_escape(const unsigned char *p, std::uint32_t *code_point) {
    if (p[1] != 'u') {
        *code_point = escaped_byte(p[1]);
        return *code_point != 0 ? p + 2 : nullptr;
    }
    const long unit = read_unit(p + 2);
    if (unit < 0 || is_low_surrogate(unit)) return nullptr;
    if (!is_high_surrogate(unit)) {
        *code_point = static_cast<std::uint32_t>(unit);
        return p + 6;
    }
    if (p[6] != '\\' || p[7] != 'u') return nullptr;
    const long low = read_unit(p + 8);
    if (!is_low_surrogate(low)) return nullptr;
    *code_point = static_cast<std::uint32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    return p + 12;
}

// The length of the well-formed UTF-8 sequence at p (Unicode table 3-7: no
// overlong form, no surrogate, nothing past U+10FFFF), or 0. A zero byte is
// no continuation byte, so the check stops at the terminator.
std::size_t sequence_length(const unsigned char *p) {
    const unsigned lead = p[0];
    if (lead < 0xC2 || lead > 0xF4) return 0;
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The second byte's range narrows for the leads that would otherwise
    // allow overlong forms, surrogates or code points past U+10FFFF.
    const unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return length;
}

// Bytes a string holds as they are: printable ASCII but the quote and the
// backslash.
bool is_plain_string_byte(unsigned char byte) {
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

#if defined(__SSE2__)
// Skips whole 16-byte blocks of plain string bytes and stops at the first
// byte that is not one (the terminator is not), within the padding.
const unsigned char *skip_plain_blocks(const unsigned char *p) {
    for (;;) {
        const __m128i block = load16(reinterpret_cast<const char *>(p));
        // Signed: 0x20..0x7F are greater than 0x1F, controls and bytes past
        // ASCII are not.
        const __m128i plain = _mm_cmpgt_epi8(block, _mm_set1_epi8(0x1F));
        const int stops =
            (~_mm_movemask_epi8(plain) & 0xFFFF) | mask_of(block, '"') | mask_of(block, '\\');
        if (stops != 0) return p + __builtin_ctz(static_cast<unsigned>(stops));
        p += 16;
    }
}
#endif

// Checks the string whose opening quote is at p[-1]: every escape one JSON
// has, every byte past ASCII part of a well-formed UTF-8 sequence, no
// control byte. Returns where it goes on after its closing quote, or null.
const unsigned char *scan_string(const unsigned char *p) {
    for (;;) {
#if defined(__SSE2__)
        p = skip_plain_blocks(p);
#endif
        while (is_plain_string_byte(*p)) ++p;
        if (*p == '"') return p + 1;
        if (*p == '\\') {
            std::uint32_t code_point = 0;
            p = read_escape(p, &code_point);
        } else {
            const std::size_t length = sequence_length(p);
            p = length != 0 ? p + length : nullptr;
        }
        if (p == nullptr) return nullptr;
    }
}

const unsigned char *skip_digits(const unsigned char *p) {
    while (is_digit(*p)) ++p;
    return p;
}

// A number as JSON writes it: an optional '-', 0 or digits without a
// leading zero, a fraction, an exponent. Returns where it ends, or null.
// The byte after it is checked by the caller, as after any value.
const unsigned char *scan_number(const unsigned char *p) {
    if (*p == '-') ++p;
    if (*p == '0') {
        ++p;
    } else {
        if (!is_digit(*p)) return nullptr;
        p = skip_digits(p);
    }
    if (*p == '.') {
        if (!is_digit(p[1])) return nullptr;
        p = skip_digits(p + 1);
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!is_digit(*p)) return nullptr;
        p = skip_digits(p);
    }
    return p;
}

const unsigned char *scan_literal(const unsigned char *p, const char *word, std::size_t length) {
    return std::memcmp(p, word, length) == 0 ? p + length : nullptr;
}

// A string, number, true, false or null at p; returns where it ends, or
// null when there is none.
const unsigned char *scan_scalar(const unsigned char *p) {
    switch (*p) {
        case '"': return scan_string(p + 1);
        case 't': return scan_literal(p, "true", 4);
        case 'f': return scan_literal(p, "false", 5);
        case 'n': return scan_literal(p, "null", 4);
        default: return scan_number(p);
    }
}

// Writes `code_point` as UTF-8 at `out`; returns its length.
std::size_t put_utf8(std::uint32_t code_point, unsigned char *out) {
    if (code_point < 0x80) {
        out[0] = static_cast<unsigned char>(code_point);
        return 1;
    }
    const std::size_t length = code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
    static constexpr unsigned char lead_bits[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (std::size_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
        code_point >>= 6;
    }
    out[0] = static_cast<unsigned char>(lead_bits[length] | code_point);
    return length;
}

}  // namespace

// Decodes the checked string whose opening quote is at offset `quote` of
// `text` into `decoded` at the same offset, ended by a zero byte: a decoded
// string is never longer than its JSON text, so each fits in the place of
// its own. Returns the decoded text; its length goes to *length, which is
// past the first zero byte for a text that holds U+0000.
const char *decode(const unsigned char *text, char *decoded, std::uint32_t quote,
                   std::size_t *length) {
    const unsigned char *p = text + quote + 1;
    auto *const start = reinterpret_cast<unsigned char *>(decoded) + quote + 1;
    unsigned char *out = start;
    while (*p != '"') {
        if (*p != '\\') {
            *out++ = *p++;
            continue;
        }
        std::uint32_t code_point = 0;
        p = read_escape(p, &code_point);
        out += put_utf8(code_point, out);
    }
    *out = '\0';
    *length = static_cast<std::size_t>(out - start);
    return reinterpret_cast<const char *>(start);
}

// The bytes of the name whose opening quote is at `quote` once decoded, and
// their length in *length: the name's own bytes in the body when it has no
// escape, as most have (nothing is copied then), else its decoded copy. The
// duplicate check and the lookup by pointer both read names this way.
const char *name_bytes(const unsigned char *text, char *decoded, std::uint32_t quote,
                       std::size_t *length) {
    const unsigned char *name = text + quote + 1;
    const unsigned char *p = name;
    while (*p != '"' && *p != '\\') ++p;
    if (*p == '\\') return decode(text, decoded, quote, length);
    *length = static_cast<std::size_t>(p - name);
    return reinterpret_cast<const char *>(name);
}

std::uint32_t count_members(const JsonValue *values, std::uint32_t container) {
    std::uint32_t count = 0;
    for (std::uint32_t m = container + 1; m < values[container].next; m = values[m].next) ++count;
    return count;
}

namespace {

// FNV-1a over the bytes of a decoded name.
std::uint32_t hash_bytes(const char *bytes, std::size_t length) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < length; ++i)
        hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
    return hash;
}

// Two members of one object may not have one name: two readers of the
// body could see two different values. Names are compared decoded, through
// an open-addressed table of twice as many slots as the object has
// members, each the index of a member plus one (0 for an empty slot): at
// most 8 bytes per member, for the parse alone. An object has fewer
// members than the document has records, so the table always has room.
int check_names(Parser &parser, std::uint32_t object) {
    const std::uint32_t member_count = count_members(parser.values, object);
    if (member_count < 2) return CGI_OK;
    const std::size_t slot_count = 2 * static_cast<std::size_t>(member_count);
    std::uint32_t *const slots = parser.slots;
    std::memset(slots, 0, slot_count * sizeof(std::uint32_t));
    for (std::uint32_t m = object + 1; m < parser.values[object].next; m = parser.values[m].next) {
        std::size_t length = 0;
        const char *name = name_bytes(parser.text, parser.decoded, parser.values[m].name, &length);
        const std::uint64_t hash = hash_bytes(name, length);
        auto slot = static_cast<std::size_t>((hash * slot_count) >> 32);
        for (; slots[slot] != 0; slot = slot + 1 < slot_count ? slot + 1 : 0) {
            std::size_t other_length = 0;
            const char *other = name_bytes(parser.text, parser.decoded,
                                           parser.values[slots[slot] - 1].name, &other_length);
            if (other_length == length && std::memcmp(other, name, length) == 0)
                return CGI_ERR_MALFORMED;
        }
        slots[slot] = m + 1;
    }
    return CGI_OK;
}

// A new record for the value that starts at p.
int add_value(Parser &parser, const unsigned char *p, std::uint32_t name) {
    if (parser.count == parser.capacity)
        return over_limit(static_cast<std::size_t>(parser.count) + 1, CGI_LIMIT_VALUES);
    const std::uint32_t start = offset_of(parser, p);
    parser.values[parser.count] = JsonValue{start, start, parser.count + 1, name};
    ++parser.count;
    return CGI_OK;
}

// The array or object just added becomes the innermost open one.
int open_container(Parser &parser) {
    ++parser.depth;
    if (parser.depth > parser.most_depth) return over_limit(parser.depth, CGI_LIMIT_DEPTH);
    const std::uint32_t index = parser.count - 1;
    parser.values[index].next = parser.parent;
    parser.parent = index;
    return CGI_OK;
}

// Closes the innermost open array or object at its bracket p.
int close_container(Parser &parser, const unsigned char *p) {
    const std::uint32_t index = parser.parent;
    JsonValue &closed = parser.values[index];
    closed.end = offset_of(parser, p) + 1;
    parser.parent = closed.next;
    closed.next = parser.count;
    --parser.depth;
    return parser.text[closed.start] == '{' ? check_names(parser, index) : CGI_OK;
}

// A member's name at p, the colon after it and the white space around it:
// the name's offset in *name, and where its value starts; null when the
// text is not that.
const unsigned char *read_name(const Parser &parser, const unsigned char *p, std::uint32_t *name) {
    if (*p != '"') return nullptr;
    *name = offset_of(parser, p);
    p = scan_string(p + 1);
    if (p == nullptr) return nullptr;
    p = skip_space(p);
    return *p == ':' ? skip_space(p + 1) : nullptr;
}

bool in_object(const Parser &parser) {
    return parser.text[parser.values[parser.parent].start] == '{';
}

// Whether p is the bracket that closes the innermost open array or object.
bool closes(const Parser &parser, const unsigned char *p) {
    return *p == (in_object(parser) ? '}' : ']');
}

// Where the next value inside the innermost open array or object starts:
// at p, or after the member name there, which goes to *name.
const unsigned char *next_inside(const Parser &parser, const unsigned char *p,
                                 std::uint32_t *name) {
    *name = no_name;
    return in_object(parser) ? read_name(parser, p, name) : p;
}

// After a value, at p: closes what the brackets there close, and reads the
// comma and, in an object, the name that lead to the next value. Returns
// where the next value starts, or the end of the document (the
// terminator); null when the text is not JSON. *status says why not, when
// a limit or memory refused.
const unsigned char *after_value(Parser &parser, const unsigned char *p, std::uint32_t *name,
                                 int *status) {
    for (;;) {
        p = skip_space(p);
        if (parser.parent == no_parent) return p;
        if (*p == ',') return next_inside(parser, skip_space(p + 1), name);
        if (!closes(parser, p)) return nullptr;
        *status = close_container(parser, p);
        if (*status != CGI_OK) return nullptr;
        ++p;
    }
}

// Parses the whole body: one value, then white space only, to the end.
int parse(Parser &parser, std::size_t length) {
    const unsigned char *p = skip_space(parser.text);
    std::uint32_t name = no_name;
    for (;;) {
        int status = add_value(parser, p, name);
        if (status != CGI_OK) return status;
        if (*p == '[' || *p == '{') {
            status = open_container(parser);
            if (status != CGI_OK) return status;
            p = skip_space(p + 1);
            // An empty one is closed by after_value.
            if (!closes(parser, p)) {
                p = next_inside(parser, p, &name);
                if (p == nullptr) return CGI_ERR_MALFORMED;
                continue;
            }
        } else {
            p = scan_scalar(p);
            if (p == nullptr) return CGI_ERR_MALFORMED;
            parser.values[parser.count - 1].end = offset_of(parser, p);
        }
        p = after_value(parser, p, &name, &status);
        if (p == nullptr) return status != CGI_OK ? status : CGI_ERR_MALFORMED;
        if (parser.parent == no_parent)
            return p == parser.text + length ? CGI_OK : CGI_ERR_MALFORMED;
    }
}

// Room for every record the body of `length` bytes can hold, made at
// once: each value starts at a byte of its own, after the one before it,
// so there are at most length + 1 records (one more for an empty body's
// missing value), and the values limit caps them further. The records never
// move, and the pages that no record reaches are never touched: the
// document costs 16 bytes per value it holds, and the duplicate check's
// table 8 bytes per member of the largest object.
bool make_room(Parser &parser, std::size_t length) {
    std::size_t capacity = limit_in_force(CGI_LIMIT_VALUES);
    if (capacity > length + 1) capacity = length + 1;
    if (capacity > SIZE_MAX / sizeof(JsonValue)) return false;
    parser.values = static_cast<JsonValue *>(std::malloc(capacity * sizeof(JsonValue)));
    parser.slots = static_cast<std::uint32_t *>(std::malloc(2 * capacity * sizeof(std::uint32_t)));
    parser.capacity = static_cast<std::uint32_t>(capacity);
    return parser.values != nullptr && parser.slots != nullptr;
}

// Reads the body of `length` bytes and parses it into the document.
// The block holds the body, its padding and the decoded copy.
int read_document(std::size_t length) {
    const bool fits = length <= (SIZE_MAX - padding) / 2;
    auto *text = fits ? static_cast<unsigned char *>(std::malloc(2 * length + padding)) : nullptr;
    if (text == nullptr) return drop_rest(length), CGI_ERR_NOMEM;
    std::memset(text + length, 0, padding);
    if (io::read(text, length) != length) {
        std::free(text);
        return CGI_ERR_LENGTH;
    }
    Parser parser{};
    parser.text = text;
    parser.decoded = reinterpret_cast<char *>(text + length + padding);
    parser.most_depth = limit_in_force(CGI_LIMIT_DEPTH);
    parser.parent = no_parent;
    const int status = make_room(parser, length) ? parse(parser, length) : CGI_ERR_NOMEM;
    std::free(parser.slots);
    if (status != CGI_OK) {
        std::free(parser.values);
        std::free(text);
        return status;
    }
    document.text = text;
    document.length = length;
    document.values = parser.values;
    document.count = parser.count;
    document.decoded = parser.decoded;
    return CGI_OK;
}

}  // namespace

bool is_json_type(const char *content_type) {
    if (content_type == nullptr) return false;
    while (*content_type == ' ' || *content_type == '\t') ++content_type;
    const char *subtype = after_prefix(content_type, "application/");
    if (subtype == nullptr) return false;
    // "json", or a subtype of its own with the structured syntax suffix
    // "+json" (RFC 6838), then the parameters.
    const std::size_t length = std::strcspn(subtype, " \t;");
    const bool suffixed = length > 5 && subtype[length - 5] == '+';
    return (length == 4 || suffixed) && after_media_type(subtype + length - 4, "json") != nullptr;
}

int take_json() {
    release_json();
    std::size_t length = 0;
    int status = take_post_length(&length);
    if (status != CGI_OK) return status;
    std::size_t text_length = 0;
    status = over_limit(length, CGI_LIMIT_BODY);
    if (status == CGI_OK) status = take_query_fields(&text_length);
    // The query's text and the body count together, as for an urlencoded
    // body; neither is over half a size_t, so the sum cannot wrap.
    if (status == CGI_OK) status = over_limit(text_length + length, CGI_LIMIT_TEXT);
    // SIZE_MAX stands above every limit.
    if (status == CGI_OK && length > longest_body) status = over_limit(SIZE_MAX, CGI_LIMIT_TEXT);
    if (status != CGI_OK) return drop_rest(length), status;
    return read_document(length);
}

void release_json() {
    std::free(document.text);
    std::free(document.values);
    document = Document{};
}

}  // namespace plaincgi
