// The JSON document that CGI_save_form() keeps for a JSON body
// (json_reader.cpp) and the getters read (json_lookup.cpp).
#ifndef PLAINCGI_JSON_DOCUMENT_H
#define PLAINCGI_JSON_DOCUMENT_H

#include <cstddef>
#include <cstdint>

namespace plaincgi {

// One value of the document. Its text is the body's bytes [start, end); the
// values inside an array or object follow it in body order, and `next` is
// the index of the first value after all of them, so that a walk over an
// array's elements or an object's members steps over each one at once.
// While the parse is inside an open array or object, that value's `next`
// holds the index of the one that encloses it instead: the records are the
// parse's stack, and the parse needs no stack of its own.
struct JsonValue {
    std::uint32_t start;  // offset of the value's first byte
    std::uint32_t end;    // offset just past its last byte
    std::uint32_t next;   // index of the value after it and all it holds
    std::uint32_t name;   // offset of its member name's opening quote
};
static_assert(sizeof(JsonValue) == 16, "the records cost 16 bytes per value");

// The request's document; all null without one.
struct Document {
    unsigned char *text;  // the body, and the padding after it
    std::size_t length;   // the body's length
    JsonValue *values;    // values[0] is the whole document
    std::uint32_t count;
    // Strings decoded at the offsets of their text in the body, in the same
    // block after the padding: a page of it costs memory only once a
    // string on it is decoded, and the body stays as it came for
    // CGI_json_value.
    char *decoded;
};
extern Document document;

// Decodes the checked string whose opening quote is at offset `quote` of
// `text` into `decoded` at the same offset, ended by a zero byte. Returns
// the decoded text; its length goes to *length, which is past the first
// zero byte for a text that holds U+0000.
const char *decode(const unsigned char *text, char *decoded, std::uint32_t quote,
                   std::size_t *length);

// The bytes of the name whose opening quote is at `quote` once decoded, and
// their length in *length: in the body itself when the name has no escape.
const char *name_bytes(const unsigned char *text, char *decoded, std::uint32_t quote,
                       std::size_t *length);

// The members of an object or the elements of an array.
std::uint32_t count_members(const JsonValue *values, std::uint32_t container);

}  // namespace plaincgi

#endif
