// The getters of a JSON body's document (CGI_json_*): a value found by its
// JSON Pointer (RFC 6901) by walking the records that the parse made
// (json_reader.cpp). They run a few times per request, on a document
// already checked, and are built for size.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "io.h"
#include "json_document.h"
#include "plaincgi.h"

namespace plaincgi {
namespace {

bool is_digit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

const JsonValue &value_at(std::uint32_t index) { return document.values[index]; }

unsigned char first_byte(std::uint32_t index) { return document.text[value_at(index).start]; }

int type_of(std::uint32_t index) {
    switch (first_byte(index)) {
        case 'n': return CGI_JSON_NULL;
        case 't':
        case 'f': return CGI_JSON_BOOLEAN;
        case '"': return CGI_JSON_STRING;
        case '[': return CGI_JSON_ARRAY;
        case '{': return CGI_JSON_OBJECT;
        default: return CGI_JSON_NUMBER;
    }
}

// Whether the decoded name of `length` bytes is the pointer's token
// [token, end), where "~0" stands for '~' and "~1" for '/', and any other
// '~' matches nothing. A name that holds U+0000 matches no token, as no C
// string holds a zero byte.
bool token_equals(const char *name, std::size_t length, const char *token, const char *end) {
    const char *const name_end = name + length;
    for (; token != end; ++name) {
        char byte = *token++;
        if (byte == '~') {
            if (token == end || (*token != '0' && *token != '1')) return false;
            byte = *token++ == '0' ? '~' : '/';
        }
        if (name == name_end || *name != byte) return false;
    }
    return name == name_end;
}

// Element `token` of the array `array`: digits without a leading zero.
bool find_element(std::uint32_t array, const char *token, const char *end, std::uint32_t *found) {
    if (token == end || (*token == '0' && end - token > 1)) return false;
    std::uint32_t element = array + 1;
    std::size_t position = 0;
    for (; token != end; ++token) {
        if (!is_digit(static_cast<unsigned char>(*token))) return false;
        // No array has as many elements as the document has values, nor
        // (SIZE_MAX - 9) / 10: each element takes two bytes of the body.
        if (position > (SIZE_MAX - 9) / 10) return false;
        position = position * 10 + static_cast<std::size_t>(*token - '0');
        if (position >= document.count) return false;
    }
    for (; position != 0 && element < value_at(array).next; --position)
        element = value_at(element).next;
    if (element >= value_at(array).next) return false;
    *found = element;
    return true;
}

bool find_member(std::uint32_t object, const char *token, const char *end, std::uint32_t *found) {
    for (std::uint32_t m = object + 1; m < value_at(object).next; m = value_at(m).next) {
        std::size_t length = 0;
        const char *name = name_bytes(document.text, document.decoded, value_at(m).name, &length);
        if (token_equals(name, length, token, end)) {
            *found = m;
            return true;
        }
    }
    return false;
}

// The index of the value that `pointer` names in *found; false when it
// names none, is no pointer or is null, or there is no document.
bool find_value(const char *pointer, std::uint32_t *found) {
    if (document.values == nullptr || pointer == nullptr) return false;
    std::uint32_t index = 0;
    while (*pointer != '\0') {
        if (*pointer != '/') return false;
        const char *token = pointer + 1;
        const char *end = token + std::strcspn(token, "/");
        const unsigned char first = first_byte(index);
        const bool stepped = first == '['   ? find_element(index, token, end, &index)
                             : first == '{' ? find_member(index, token, end, &index)
                                            : false;
        if (!stepped) return false;
        pointer = end;
    }
    *found = index;
    return true;
}

// The decoded text of the string whose opening quote is at `quote`, or
// null for one that holds U+0000, which no C string can.
const char *decoded_text(std::uint32_t quote) {
    std::size_t length = 0;
    const char *text = decode(document.text, document.decoded, quote, &length);
    return std::strlen(text) == length ? text : nullptr;
}

// The value at `pointer` when it has the CGI_JSON_* `type`: CGI_OK, or
// CGI_ERR_MISSING or CGI_ERR_INVALID.
int find_typed(const char *pointer, int type, std::uint32_t *found) {
    if (!find_value(pointer, found)) return CGI_ERR_MISSING;
    return type_of(*found) == type ? CGI_OK : CGI_ERR_INVALID;
}

// The number [p, end) as a long long, when it is written without fraction
// or exponent and fits one. Its grammar was checked: an optional '-' and
// digits, where strtoll stops at a '.', 'e' or 'E' short of its end, and
// tells an overflow by ERANGE ("-0" is 0).
bool read_integer(const unsigned char *p, const unsigned char *end, long long *value) {
    char *stop = nullptr;
    errno = 0;
    const long long number = std::strtoll(reinterpret_cast<const char *>(p), &stop, 10);
    if (errno != 0 || stop != reinterpret_cast<const char *>(end)) return false;
    *value = number;
    return true;
}

}  // namespace
}  // namespace plaincgi

using namespace plaincgi;

extern "C" PLAINCGI_API int CGI_json_type(const char *pointer) {
    std::uint32_t index = 0;
    return find_value(pointer, &index) ? type_of(index) : -1;
}

extern "C" PLAINCGI_API const char *CGI_json_get_string(const char *pointer) {
    std::uint32_t index = 0;
    if (find_typed(pointer, CGI_JSON_STRING, &index) != CGI_OK) return nullptr;
    return decoded_text(value_at(index).start);
}

extern "C" PLAINCGI_API int CGI_json_get_integer(const char *pointer, long long min, long long max,
                                                 long long *value) {
    std::uint32_t index = 0;
    const int found = find_typed(pointer, CGI_JSON_NUMBER, &index);
    if (found != CGI_OK) return found;
    const JsonValue &number = value_at(index);
    long long integer = 0;
    if (!read_integer(document.text + number.start, document.text + number.end, &integer) ||
        integer < min || integer > max)
        return CGI_ERR_INVALID;
    *value = integer;
    return CGI_OK;
}

extern "C" PLAINCGI_API int CGI_json_get_bool(const char *pointer, int *value) {
    std::uint32_t index = 0;
    const int found = find_typed(pointer, CGI_JSON_BOOLEAN, &index);
    if (found != CGI_OK) return found;
    *value = first_byte(index) == 't';
    return CGI_OK;
}

extern "C" PLAINCGI_API int CGI_json_get_choice(const char *pointer, const char *const *choices,
                                                int *index) {
    std::uint32_t found = 0;
    const int status = find_typed(pointer, CGI_JSON_STRING, &found);
    if (status != CGI_OK || choices == nullptr) return status != CGI_OK ? status : CGI_ERR_INVALID;
    // A text that holds U+0000 equals no choice.
    const char *text = decoded_text(value_at(found).start);
    if (text == nullptr) return CGI_ERR_INVALID;
    for (int i = 0; choices[i] != nullptr && i < INT_MAX; ++i) {
        if (std::strcmp(choices[i], text) == 0) {
            *index = i;
            return CGI_OK;
        }
    }
    return CGI_ERR_INVALID;
}

extern "C" PLAINCGI_API int CGI_json_count(const char *pointer) {
    std::uint32_t index = 0;
    if (!find_value(pointer, &index)) return -1;
    const int type = type_of(index);
    if (type != CGI_JSON_ARRAY && type != CGI_JSON_OBJECT) return -1;
    // Fewer than the values limit, which fits an int when a count does.
    const std::uint32_t count = count_members(document.values, index);
    return count <= INT_MAX ? static_cast<int>(count) : -1;
}

extern "C" PLAINCGI_API const char *CGI_json_member(const char *pointer, int index) {
    std::uint32_t object = 0;
    if (find_typed(pointer, CGI_JSON_OBJECT, &object) != CGI_OK || index < 0) return nullptr;
    std::uint32_t member = object + 1;
    for (int i = 0; i < index && member < value_at(object).next; ++i)
        member = value_at(member).next;
    if (member >= value_at(object).next) return nullptr;
    return decoded_text(value_at(member).name);
}

extern "C" PLAINCGI_API int CGI_json_value(const char *pointer) {
    std::uint32_t index = 0;
    if (!find_value(pointer, &index)) return CGI_ERR_MISSING;
    const JsonValue &value = value_at(index);
    io::write(document.text + value.start, value.end - value.start);
    return CGI_OK;
}
