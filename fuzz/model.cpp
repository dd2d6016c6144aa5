/*
 * Computes expected results in plain standard C++ for form text, HTML escaping, cookies, header
 * checks, UTF-8 repair and JSON bodies. On the form side, split() cuts the raw text into fields
 * first and only then passes each name and value through decode(), so an encoded '&' or '=' cannot
 * end a field. The text functions keep no state between calls. The JSON part is a recursive reader
 * whose methods share one position, one count of values and one verdict; a false return unwinds
 * the whole recursion, and run() turns what is left into the result.
 */
#include "model.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace model {
namespace {

bool is_c_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// scanf("%2x") on the text at s: white space skipped without counting, then
// a field of at most two characters, an optional sign counting toward them,
// and at least one hex digit. The result is the low 8 bits of the number or
// '?' when nothing converts.
Byte scan_2x(const unsigned char *s) {
    while (is_c_space(*s)) ++s;
    // The width of two covers the sign as well, so "%-1" reads the single digit 1, negates it and
    // keeps the low 8 bits, 0xFF.
    int width = 2;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
        --width;
    }
    // Reached with width 2 only when there was no sign. After a sign one character remains, so
    // "+0x" simply converts the digit 0.
    if (width == 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return {'?', true};
    unsigned long number = 0;
    int digits = 0;
    // Stops at the first character that is no hex digit, so "4g" converts to 4. The terminator is
    // no hex digit either, which keeps the scan inside the text.
    while (digits < width && hex_value(s[digits]) >= 0) {
        number = number * 16 + static_cast<unsigned long>(hex_value(s[digits]));
        ++digits;
    }
    if (digits == 0) return {'?', false};
    if (negative) number = ~number + 1;
    return {static_cast<unsigned char>(number & 0xFF), false};
}

// The copy puts a terminator right after the range, so neither the look-ahead for '%' nor the
// skipping of white space can run into the next field. In "a=%4&b" the value is "%4", whose '%'
// lacks two bytes and stays literal.
std::vector<Byte> decode_range(const char *begin, const char *end) {
    std::string copy(begin, end);
    return decode(copy.c_str());
}

}  // namespace

std::vector<Byte> decode(const char *text) {
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    std::vector<Byte> out;
    for (std::size_t r = 0; t[r] != 0; ++r) {
        if (t[r] == '+') {
            out.push_back({' ', false});
        } else if (t[r] == '%') {
            // The first test must come first: when t[r + 1] is the terminator, t[r + 2] lies
            // beyond the text. Only the '%' is emitted here, and a single byte after it is decoded
            // on its own in the next round.
            if (t[r + 1] == 0 || t[r + 2] == 0) {
                out.push_back({'%', false});
            } else {
                out.push_back(scan_2x(t + r + 1));
                // Moves on by two bytes however many the scan looked at. With two spaces after the
                // '%', as in "%  41", the scan skips them and yields 'A', then '4' and '1' are
                // decoded again as plain text, giving "A41".
                r += 2;
            }
        } else {
            out.push_back({t[r], false});
        }
    }
    return out;
}

// Compares by index over the decoded length instead of stopping at a zero byte, because "%00"
// decodes to a zero in the middle of the text.
bool matches(const std::vector<Byte> &decoded, const char *actual) {
    const auto *a = reinterpret_cast<const unsigned char *>(actual);
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const Byte &want = decoded[i];
        if (a[i] == want.value) continue;
        if (want.either && (a[i] == '?' || a[i] == 0)) continue;
        return false;
    }
    return a[decoded.size()] == 0;
}

std::string encode(const char *text) {
    // '+' is listed because a space is written as '+'; a literal plus must become "%2b" to decode
    // back to itself.
    static const char reserved[] = "<>\"#%{}|\\^[]';?:@=&+";
    std::string out;
    for (const auto *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        const unsigned char b = *p;
        if (b >= 0x20 && b <= 0x7E && std::strchr(reserved, b) == nullptr) {
            out += b == ' ' ? '+' : static_cast<char>(b);
        } else {
            // Exactly '%', two digits and the terminator; b is an unsigned char, so "%02x" never
            // needs a third digit.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", b);
            out += hex;
        }
    }
    return out;
}

// For "a=1&b" and a count of 3, the entries are a with value 1, b with a null value, and one with
// both null. For "a&" and a count of 2, the second entry has an empty name that is not null, since
// pos equals length there and the terminator is still to be consumed.
std::vector<Entry> split(const char *text, int count) {
    std::vector<Entry> entries(static_cast<std::size_t>(count));
    const std::size_t length = std::strlen(text);
    std::size_t pos = 0;
    for (Entry &entry : entries) {
        // Every field consumes the byte that ends it, the terminator too;
        // once that is gone nothing more is scanned.
        if (pos > length) break;
        const std::size_t name_begin = pos;
        while (text[pos] != '=' && text[pos] != '&' && text[pos] != '\0') ++pos;
        const std::size_t name_end = pos;
        const char stop = text[pos++];
        entry.name = decode_range(text + name_begin, text + name_end);
        if (stop == '=') {
            // A line feed ends a value but not a name, so in "a=1\nb=2" the next entry starts at
            // b. field_count() counts '&' alone, so such an entry is filled only when the count
            // leaves room for it.
            const std::size_t value_begin = pos;
            while (text[pos] != '&' && text[pos] != '\n' && text[pos] != '\0') ++pos;
            entry.value = decode_range(text + value_begin, text + pos);
            ++pos;
        }
    }
    return entries;
}

int field_count(const char *text) {
    // Starts at 1 because the last field has no '&' after it; an empty text therefore counts as
    // one field.
    int count = 1;
    for (const char *p = text; *p != '\0'; ++p) count += *p == '&';
    return count;
}

std::string escape_html(const char *text) {
    std::string out;
    if (text == nullptr) return out;
    for (const char *p = text; *p != '\0'; ++p) {
        switch (*p) {
            case '\b': break;
            // Dropping the carriage return makes a CR LF pair come out as a single "<br/>".
            case '\r': break;
            case '\n': out += "<br/>\n"; break;
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&#x27;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += *p; break;
        }
    }
    return out;
}

// --- cookies, headers and JSON ---

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs only. For a text of nothing but blanks the first loop reaches the end and
// the result is empty.
std::string trimmed(const std::string &text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::vector<Cookie> split_cookies(const char *header) {
    std::vector<Cookie> cookies;
    // Exactly 131072 bytes is still accepted; one more gives no cookies.
    if (std::strlen(header) > (128u << 10)) return cookies;
    std::string pair;
    // The added ';' lets the last pair finish in the same branch as the others.
    const std::string text = std::string(header) + ";";
    for (const char c : text) {
        if (c != ';') {
            pair += c;
            continue;
        }
        const std::string whole = trimmed(pair);
        pair.clear();
        // Pieces that are empty or blank, as in "a=1;; b=2", make no cookie and do not count
        // towards the limit of 1000.
        if (whole.empty()) continue;
        // Only the first '=' separates, so "a=b=c" has the value "b=c".
        const std::size_t equals = whole.find('=');
        Cookie cookie;
        if (equals == std::string::npos) {
            cookie.value = whole;
        } else {
            cookie.name = trimmed(whole.substr(0, equals));
            cookie.value = trimmed(whole.substr(equals + 1));
        }
        const std::string &v = cookie.value;
        // The size test keeps a lone quote from serving as both ends. Blanks were trimmed before
        // this, so those inside the quotes stay.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            cookie.value = v.substr(1, v.size() - 2);
        cookies.push_back(cookie);
    }
    // Going over the limit discards the whole list rather than cutting it to the first 1000.
    if (cookies.size() > 1000) cookies.clear();
    return cookies;
}

bool is_token(const std::string &text) {
    static const std::string punctuation = "!#$%&'*+-.^_`|~";
    if (text.empty()) return false;
    for (const char c : text) {
        // Explicit ASCII ranges keep the answer independent of the locale, unlike isalnum().
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && punctuation.find(c) == std::string::npos) return false;
    }
    return true;
}

bool is_cookie_value(const std::string &text) {
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative, so the range tests use the
        // unsigned value.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == ',' || c == ';' || c == '\\')
            return false;
    }
    return true;
}

bool is_header_value(const std::string &text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Refuses CR and LF along with the other control bytes, while bytes from 0x80 up pass.
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) return false;
    }
    return true;
}

// Each round consumes at least one byte. E2 82 41 gives one replacement for E2 82 and then 'A'; E0
// 80 gives two, because 80 is below the A0 that must follow E0 and is then judged as a lead byte
// itself.
std::string replace_ill_formed_utf8(const std::string &text) {
    static const std::string replacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Table 3-7: the length a lead byte starts and the range of the byte
        // after it; later bytes are 80..BF.
        std::size_t length = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead == 0xE0)
            length = 3, low = 0xA0;
        else if (lead == 0xED)
            length = 3, high = 0x9F;
        else if (lead >= 0xE1 && lead <= 0xEF)
            length = 3;
        else if (lead == 0xF0)
            length = 4, low = 0x90;
        else if (lead == 0xF4)
            length = 4, high = 0x8F;
        else if (lead >= 0xF1 && lead <= 0xF3)
            length = 4;
        // Continuation bytes 80 to BF and the leads C0, C1 and F5 to FF start no sequence, so each
        // is replaced alone.
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t good = 1;  // bytes of the sequence that fit so far
        while (good < length && i + good < text.size()) {
            const auto byte = static_cast<unsigned char>(text[i + good]);
            const unsigned min = good == 1 ? low : 0x80;
            const unsigned max = good == 1 ? high : 0xBF;
            if (byte < min || byte > max) break;
            ++good;
        }
        if (good == length) {
            out += text.substr(i, length);
        } else {
            out += replacement;
        }
        // Skips only the bytes that fitted; the one that broke the sequence is examined again as a
        // possible lead.
        i += good;
    }
    return out;
}

// --- JSON bodies ---

namespace {

// A recursive reader written from RFC 8259's grammar, character by
// character, with std::string and std::set where the library has neither.
class JsonModel {
   public:
    // The body is held by reference and must outlive the reader.
    JsonModel(const std::string &body, std::size_t depth_limit, std::size_t values_limit)
        : text_(body), depth_limit_(depth_limit), values_limit_(values_limit) {}

    // A failure without a verdict of its own is a malformed body, as is anything but white space
    // after the value. A limit's verdict survives because the callers return at once without
    // touching it.
    JsonVerdict run() {
        skip_space();
        std::string outline;
        if (value(0, outline) && (skip_space(), pos_ == text_.size())) return {0, -1, outline};
        if (verdict_.status == 0) verdict_ = {11, -1, ""};
        return verdict_;
    }

   private:
    const std::string &text_;
    std::size_t depth_limit_;
    std::size_t values_limit_;
    std::size_t pos_ = 0;
    std::size_t values_ = 0;
    JsonVerdict verdict_{0, -1, ""};

    // The end of the body reads as -1, which equals no byte, so take() fails there without a
    // separate test.
    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
    bool take(char c) {
        if (peek() != static_cast<unsigned char>(c)) return false;
        ++pos_;
        return true;
    }
    void skip_space() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++pos_;
    }
    bool too_large(int limit) {
        verdict_ = {10, limit, ""};
        return false;
    }

    // Counting comes before looking at the text, so with a limit of 2 the body "[1,]" is refused
    // for its third value, not as malformed. Containers count too: "[1,2]" is three values. Member
    // names do not, since object() reads them with string() directly.
    bool value(std::size_t depth, std::string &out) {
        if (++values_ > values_limit_) return too_large(9);
        const int c = peek();
        if (c == '[' || c == '{') {
            // With a depth limit of 1, "[]" passes, but in "[[]]" the inner array arrives with
            // depth 1, and 2 exceeds the limit.
            if (depth + 1 > depth_limit_) return too_large(8);
            return c == '[' ? array(depth + 1, out) : object(depth + 1, out);
        }
        if (c == '"') {
            std::string text;
            if (!string(text)) return false;
            // The length prefix keeps the outline unambiguous when a string itself holds brackets
            // or other outline characters.
            out += text.find('\0') != std::string::npos
                       ? std::string("s?")
                       : "s" + std::to_string(text.size()) + ":" + text;
            return true;
        }
        for (const char *word : {"true", "false", "null"}) {
            // Matches a prefix only; in "truex" the 'x' is left over and makes the caller fail.
            if (text_.compare(pos_, std::strlen(word), word) == 0) {
                pos_ += std::strlen(word);
                out += word[0];
                return true;
            }
        }
        return number(out);
    }

    bool digits() {
        const std::size_t start = pos_;
        while (peek() >= '0' && peek() <= '9') ++pos_;
        return pos_ > start;
    }

    bool number(std::string &out) {
        const std::size_t start = pos_;
        take('-');
        // A leading 0 stands alone: "01" ends after the 0, and the remaining 1 is refused by
        // whoever called.
        if (!take('0') && !(peek() >= '1' && peek() <= '9' && digits())) return false;
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            // Takes one sign at most, since '-' is tried only when there was no '+'.
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        out += "#" + text_.substr(start, pos_ - start) + ";";
        return true;
    }

    bool array(std::size_t depth, std::string &out) {
        ++pos_;
        out += "[";
        skip_space();
        if (take(']')) return out += "]", true;
        for (;;) {
            // After a comma a value is required, so the "]" in "[1,]" falls through to number()
            // and fails.
            if (!value(depth, out)) return false;
            skip_space();
            if (take(']')) return out += "]", true;
            if (!take(',')) return false;
            skip_space();
        }
    }

    bool object(std::size_t depth, std::string &out) {
        ++pos_;
        out += "{";
        std::set<std::string> names;
        bool duplicate = false;
        skip_space();
        if (take('}')) return out += "}", true;
        for (;;) {
            std::string name;
            if (peek() != '"' || !string(name)) return false;
            skip_space();
            if (!take(':')) return false;
            skip_space();
            duplicate = !names.insert(name).second || duplicate;
            // The member's outline is built apart so that it can be left out for a name holding a
            // zero byte; the value is still read, and its faults and count still apply.
            std::string member;
            if (!value(depth, member)) return false;
            if (name.find('\0') != std::string::npos)
                out += "k?";
            else
                out += "k" + std::to_string(name.size()) + ":" + name + member;
            skip_space();
            if (take('}')) break;
            if (!take(',')) return false;
            skip_space();
        }
        // Waiting for the closing brace lets a limit exceeded by a later member be reported in
        // place of the duplicate.
        if (duplicate) return false;
        out += "}";
        return true;
    }

    // U+20AC, for instance, takes the three-byte branch and becomes E2 82 AC. Surrogates have been
    // refused or combined by escape() before this.
    static void put_utf8(unsigned long code_point, std::string &out) {
        if (code_point < 0x80) {
            out += static_cast<char>(code_point);
        } else if (code_point < 0x800) {
            out += static_cast<char>(0xC0 | (code_point >> 6));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else if (code_point < 0x10000) {
            out += static_cast<char>(0xE0 | (code_point >> 12));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code_point >> 18));
            out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        }
    }

    bool hex4(unsigned long &unit) {
        if (pos_ + 4 > text_.size()) return false;
        const std::string digits = text_.substr(pos_, 4);
        // Checked ahead of std::stoul because that function would also take white space, a sign or
        // a "0x" prefix.
        if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        unit = std::stoul(digits, nullptr, 16);
        pos_ += 4;
        return true;
    }

    bool escape(std::string &out) {
        const int c = peek();
        ++pos_;
        const char *const simple = "\"\\/bfnrt";
        const char *const meaning = "\"\\/\b\f\n\r\t";
        // The two strings run in parallel, so the position of 'n' in the first finds the line feed
        // in the second. The test c > 0 keeps out the end of the body and also a zero byte, which
        // strchr would match at the terminator.
        if (c > 0 && c != 'u' && std::strchr(simple, c) != nullptr) {
            out += meaning[std::strchr(simple, c) - simple];
            return true;
        }
        unsigned long unit = 0;
        if (c != 'u' || !hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned long low = 0;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        put_utf8(unit, out);
        return true;
    }

    // One UTF-8 character, checked by its code point's value: the shortest
    // form, no surrogate, at most U+10FFFF.
    bool character(std::string &out) {
        const int lead = peek();
        // 0xF8 to 0xFF lead no sequence at all.
        const int length = lead < 0x80    ? 1
                           : lead >= 0xF8 ? 0
                           : lead >= 0xF0 ? 4
                           : lead >= 0xE0 ? 3
                           : lead >= 0xC0 ? 2
                                          : 0;
        if (length == 0 || pos_ + static_cast<std::size_t>(length) > text_.size()) return false;
        // The shift leaves the payload bits of the lead: 0x1F, 0x0F and 0x07 for lengths 2, 3 and
        // 4. For length 1 it would drop bit 6 and turn 'A' into 1, hence the next line.
        unsigned long code_point = static_cast<unsigned long>(lead) & (0xFFu >> (length + 1));
        if (length == 1) code_point = static_cast<unsigned long>(lead);
        for (int i = 1; i < length; ++i) {
            const auto byte = static_cast<unsigned char>(text_[pos_ + static_cast<std::size_t>(i)]);
            if ((byte & 0xC0) != 0x80) return false;
            code_point = code_point << 6 | (byte & 0x3Fu);
        }
        // Indexed by length, the smallest code point that needs that many bytes. C0 80 computes to
        // 0, below 0x80, and is refused.
        static const unsigned long shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code_point < shortest[length] || code_point > 0x10FFFF ||
            (code_point >= 0xD800 && code_point <= 0xDFFF))
            return false;
        out.append(text_, pos_, static_cast<std::size_t>(length));
        pos_ += static_cast<std::size_t>(length);
        return true;
    }

    // Must be entered on the opening quote, which it skips unchecked; value() and object() test
    // for it first.
    bool string(std::string &out) {
        ++pos_;
        for (;;) {
            const int c = peek();
            if (c < 0x20) return false;  // the end of the body too
            if (c == '"') return ++pos_, true;
            if (c == '\\') {
                ++pos_;
                if (!escape(out)) return false;
            } else if (!character(out)) {
                return false;
            }
        }
    }
};

}  // namespace

JsonVerdict check_json(const std::string &body, std::size_t depth_limit, std::size_t values_limit) {
    // The reader lives only for this expression, so its reference to the body stays valid and each
    // call starts with fresh counters.
    return JsonModel(body, depth_limit, values_limit).run();
}

}  // namespace model
