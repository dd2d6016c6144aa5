#include "model.h"

#include <cstdio>
#include <cstring>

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
    int width = 2;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
        --width;
    }
    if (width == 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return {'?', true};
    unsigned long number = 0;
    int digits = 0;
    while (digits < width && hex_value(s[digits]) >= 0) {
        number = number * 16 + static_cast<unsigned long>(hex_value(s[digits]));
        ++digits;
    }
    if (digits == 0) return {'?', false};
    if (negative) number = ~number + 1;
    return {static_cast<unsigned char>(number & 0xFF), false};
}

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
            if (t[r + 1] == 0 || t[r + 2] == 0) {
                out.push_back({'%', false});
            } else {
                out.push_back(scan_2x(t + r + 1));
                r += 2;
            }
        } else {
            out.push_back({t[r], false});
        }
    }
    return out;
}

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
    static const char reserved[] = "<>\"#%{}|\\^[]';?:@=&+";
    std::string out;
    for (const auto *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        const unsigned char b = *p;
        if (b >= 0x20 && b <= 0x7E && std::strchr(reserved, b) == nullptr) {
            out += b == ' ' ? '+' : static_cast<char>(b);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", b);
            out += hex;
        }
    }
    return out;
}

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
            const std::size_t value_begin = pos;
            while (text[pos] != '&' && text[pos] != '\n' && text[pos] != '\0') ++pos;
            entry.value = decode_range(text + value_begin, text + pos);
            ++pos;
        }
    }
    return entries;
}

int field_count(const char *text) {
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

}  // namespace model
