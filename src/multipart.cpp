// The multipart intake: a multipart/form-data POST body is taken from the
// input in fixed-size chunks, its text fields go into the request table and
// each file part straight to the file store, so that memory never depends
// on the size of the files. Every size that comes from the client is
// bounded by a limit, and a refusal leaves nothing of the body behind.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec.h"
#include "file_store.h"
#include "io.h"
#include "limits.h"
#include "multipart.h"
#include "plaincgi.h"
#include "state.h"
#include "table.h"

namespace plaincgi {
namespace {

// The body as it streams in: the unread bytes are [start, end) of a buffer
// that refills from the input until CONTENT_LENGTH bytes have been read.
constexpr std::size_t chunk_size = 256u << 10;
// File content is written in whole blocks of this size, but for the last
// piece before a delimiter: file systems take aligned writes faster.
constexpr std::size_t write_block = 64u << 10;
// The largest header block that fits the buffer beside a delimiter.
constexpr std::size_t header_block_max = 65000;

struct Body {
    char *buffer;
    std::size_t start;
    std::size_t end;
    std::size_t unread;  // bytes of the body not yet read from the input
    std::size_t available() const { return end - start; }
    const char *at() const { return buffer + start; }
};

// Moves what is unread to the front of the buffer and reads more. Returns
// CGI_OK, or CGI_ERR_LENGTH when the input ends before the body does.
int refill(Body &body) {
    std::memmove(body.buffer, body.at(), body.available());
    body.end = body.available();
    body.start = 0;
    std::size_t room = chunk_size - body.end;
    if (room > body.unread) room = body.unread;
    // Reading nothing, when the buffer is full or the body all read, moves
    // nothing and fails nothing.
    const std::size_t got = io::read(body.buffer + body.end, room);
    body.end += got;
    body.unread -= got;
    return got == room ? CGI_OK : CGI_ERR_LENGTH;
}

// Makes at least `wanted` unread bytes available, fewer only where the body
// ends first.
int need(Body &body, std::size_t wanted) {
    if (body.available() >= wanted || body.unread == 0) return CGI_OK;
    return refill(body);
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

const char *skip_spaces(const char *p) {
    while (is_space(*p)) ++p;
    return p;
}

// The end of a token: the first byte that is `stop`, a ';', white space or
// the terminator. Header values are short; a loop beats strcspn's setup.
const char *token_end(const char *p, char stop) {
    while (*p != '\0' && *p != stop && *p != ';' && !is_space(*p)) ++p;
    return p;
}

// Steps over a parameter's value, a token or a quoted string, and returns
// where it ends, or null for a quoted string that never ends.
const char *skip_value(const char *p) {
    if (*p != '"') return token_end(p, ';');
    for (++p; *p != '"'; ++p) {
        if (*p == '\0') return nullptr;
        // A backslash escapes only a quotation mark or a backslash: older
        // browsers send Windows paths with their backslashes unescaped.
        if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) ++p;
    }
    return p + 1;
}

// The value of the parameter `wanted` (its name in any case) among the
// "; name=value" pairs at p, or null when it is not there or the pairs stop
// parsing before it.
const char *find_parameter(const char *p, const char *wanted) {
    for (;;) {
        p = skip_spaces(p);
        if (*p != ';') return nullptr;
        const char *name = skip_spaces(p + 1);
        p = token_end(name, '=');
        const bool match = after_prefix(name, wanted) == p;
        p = skip_spaces(p);
        if (*p != '=') return nullptr;
        p = skip_spaces(p + 1);
        if (match) return p;
        p = skip_value(p);
        if (p == nullptr) return nullptr;
    }
}

// A new text of a parameter's value, with a quoted string's quotes and
// escapes undone. `*malformed` is set for a quoted string that never ends.
char *copy_parameter(const char *value, bool *malformed) {
    const char *end = skip_value(value);
    if (end == nullptr) {
        *malformed = true;
        return nullptr;
    }
    const bool quoted = *value == '"';
    if (quoted) {
        ++value;
        --end;
    }
    auto *text = static_cast<char *>(std::malloc(static_cast<std::size_t>(end - value) + 1));
    if (text == nullptr) return nullptr;
    char *out = text;
    for (; value < end; ++value) {
        if (quoted && *value == '\\' && (value[1] == '"' || value[1] == '\\')) ++value;
        *out++ = *value;
    }
    *out = '\0';
    return text;
}

// Whether a header value starts with the word `word`, in any case, and
// returns what follows it.
const char *after_word(const char *value, const char *word) {
    const char *rest = after_prefix(value, word);
    if (rest == nullptr) return nullptr;
    return *rest == '\0' || *rest == ';' || is_space(*rest) ? rest : nullptr;
}

// The first `pattern` (which starts with a CR) in [p, end), or null. Each
// CR is a candidate, and a failed comparison moves on to the next CR: there
// is no table to build, which short values would pay for on every search.
const char *find(const char *p, const char *end, const char *pattern, std::size_t length) {
    for (;
         (p = static_cast<const char *>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)))) !=
             nullptr &&
         static_cast<std::size_t>(end - p) >= length;
         ++p) {
        // The last byte first: a near miss rarely gets that one right.
        if (p[length - 1] == pattern[length - 1] && std::memcmp(p, pattern, length) == 0) return p;
    }
    return nullptr;
}

// The delimiter that ends every part: CR LF, two dashes and the boundary.
struct Delimiter {
    char text[4 + 70];
    std::size_t length;
};

// Whether `byte` is one of the characters MIME allows in a boundary (RFC
// 2046 bchars): ASCII letters and digits, and a few marks.
bool is_boundary_byte(char byte) {
    if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
        (byte >= 'A' && byte <= 'Z'))
        return true;
    return byte != '\0' && std::strchr("'()+_,-./:=? ", byte) != nullptr;
}

// A boundary is 1 to 70 of the characters that MIME allows in one, not
// ending in a space. None of them is a CR, which keeps the delimiter search
// linear.
int read_delimiter(const char *parameters, Delimiter *delimiter) {
    const char *value = find_parameter(parameters, "boundary");
    const char *end = value == nullptr ? nullptr : skip_value(value);
    if (end == nullptr) return CGI_ERR_MALFORMED;
    if (*value == '"') {
        ++value;
        --end;
    }
    const auto length = static_cast<std::size_t>(end - value);
    if (length < 1 || length > 70 || end[-1] == ' ') return CGI_ERR_MALFORMED;
    for (std::size_t i = 0; i < length; ++i) {
        if (!is_boundary_byte(value[i])) return CGI_ERR_MALFORMED;
    }
    // The search compares it by length: no terminator.
    std::memcpy(delimiter->text, "\r\n--", 4);
    std::memcpy(delimiter->text + 4, value, length);
    delimiter->length = 4 + length;
    return CGI_OK;
}

// What a part's header block says about it.
struct PartHeaders {
    char *name = nullptr;
    char *filename = nullptr;  // null for a text field
    char *type = nullptr;      // only for a file
};

void free_headers(PartHeaders &headers) {
    std::free(headers.name);
    std::free(headers.filename);
    std::free(headers.type);
}

// The client's file name reduced to its last component, and "." or ".."
// to nothing: a program may use it as a name in a folder of its own.
void reduce_to_last_component(char *filename) {
    const char *last = filename;
    for (const char *p = filename; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') last = p + 1;
    if (std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) last = "";
    std::memmove(filename, last, std::strlen(last) + 1);
}

// Content-Disposition: form-data, with a name and an optional file name in
// any order and case. `filename*` is a parameter of its own, which RFC 7578
// forbids senders to use; it is ignored.
int read_disposition(const char *value, PartHeaders *headers) {
    const char *parameters = after_word(value, "form-data");
    const char *name = parameters == nullptr ? nullptr : find_parameter(parameters, "name");
    if (name == nullptr) return CGI_ERR_MALFORMED;
    const char *filename = find_parameter(parameters, "filename");
    bool malformed = false;
    headers->name = copy_parameter(name, &malformed);
    if (filename != nullptr) headers->filename = copy_parameter(filename, &malformed);
    if (malformed) return CGI_ERR_MALFORMED;
    if (headers->name == nullptr || (filename != nullptr && headers->filename == nullptr))
        return CGI_ERR_NOMEM;
    if (filename != nullptr) reduce_to_last_component(headers->filename);
    return CGI_OK;
}

// The first line end in [p, end) that a continuation line follows (CR LF
// and white space), or null. `end` is followed by LF, as `unfold` says.
const char *find_fold(const char *p, const char *end) {
    for (; p < end; ++p) {
        p = static_cast<const char *>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
        if (p == nullptr) return nullptr;
        if (p[1] == '\n' && is_space(p[2])) return p;
    }
    return nullptr;
}

// Unfolds the header lines of [block, end) in place, as RFC 5322 reads
// them: a line end followed by white space continues the line, and the
// white space that begins the continuation becomes one space. Returns the
// new end, or null for a block that holds a zero byte. `*end` is the CR of
// the block's last line end, which stops every scan. Most blocks have no
// continuation, and nothing of them moves.
char *unfold(char *block, char *end) {
    if (std::memchr(block, '\0', static_cast<std::size_t>(end - block)) != nullptr) return nullptr;
    char *out = block;
    const char *p = block;
    for (const char *fold; (fold = find_fold(p, end)) != nullptr; p = skip_spaces(fold + 2)) {
        const auto kept = static_cast<std::size_t>(fold - p);
        std::memmove(out, p, kept);
        out += kept;
        *out++ = ' ';
    }
    const auto rest = static_cast<std::size_t>(end - p);
    std::memmove(out, p, rest);
    return out + rest;
}

// Reads the header lines of [block, end), where `end` is the CR LF that
// ends the block; each line becomes a text of its own. Only the part's
// disposition and type matter; other headers are ignored.
int read_headers(char *block, char *end, PartHeaders *headers) {
    end = unfold(block, end);
    if (end == nullptr) return CGI_ERR_MALFORMED;
    *end = '\0';
    const char *disposition = nullptr;
    const char *type = "text/plain";
    for (char *line = block; line < end;) {
        char *line_end = const_cast<char *>(find(line, end, "\r\n", 2));
        if (line_end == nullptr) line_end = end;
        *line_end = '\0';
        // A line is one header or the other, never both.
        const char *disposition_value = after_prefix(line, "content-disposition:");
        const char *value =
            disposition_value == nullptr ? after_prefix(line, "content-type:") : nullptr;
        if (disposition_value != nullptr) disposition = skip_spaces(disposition_value);
        if (value != nullptr) {
            char *value_end = line_end;
            while (value_end > value && is_space(value_end[-1])) --value_end;
            *value_end = '\0';
            // An empty type is no type: the default holds.
            if (*skip_spaces(value) != '\0') type = skip_spaces(value);
        }
        line = line_end + 2;
    }
    if (disposition == nullptr) return CGI_ERR_MALFORMED;
    const int status = read_disposition(disposition, headers);
    if (status != CGI_OK || headers->filename == nullptr) return status;
    std::size_t type_length = 0;
    headers->type = copy_text(type, &type_length);
    return headers->type == nullptr ? CGI_ERR_NOMEM : CGI_OK;
}

// A text field's value as it streams in, bounded by the field limit.
struct Value {
    char *text = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
};

// The parse of one multipart body.
struct Parse {
    Body body;
    Delimiter delimiter;
    int table_capacity;    // entries allocated behind cgidata
    std::size_t parts;     // parts begun
    std::size_t text;      // the table's text so far, for the text limit
    std::size_t preamble;  // bytes dropped before the first delimiter
    std::size_t owed;      // bytes still to drop of a header block's line end
    bool discarding;       // in the preamble, whose bytes are dropped
    bool in_file;          // the part being read is a file
    // The part being read: its texts are the parse's until the table or a
    // file record takes them, so that a refusal frees them in one place.
    PartHeaders part;
    Value value;
};

// Counts `length` bytes of names and values against the text limit.
int take_text(Parse &parse, std::size_t length) {
    return over_limit(parse.text += length, CGI_LIMIT_TEXT);
}

int append_value(Parse &parse, const char *bytes, std::size_t length) {
    Value &value = parse.value;
    if (std::memchr(bytes, '\0', length) != nullptr) return CGI_ERR_MALFORMED;
    int status = over_limit(value.length + length, CGI_LIMIT_FIELD);
    if (status == CGI_OK) status = take_text(parse, length);
    if (status != CGI_OK) return status;
    const std::size_t wanted = value.length + length + 1;
    if (wanted > value.capacity) {
        // A value that arrives in one piece, as most do, is allocated to
        // size; one that comes in more gets room to double into, so that it
        // is copied a bounded number of times.
        const std::size_t capacity =
            value.capacity == 0 || wanted >= SIZE_MAX / 2 ? wanted : wanted * 2;
        void *grown = std::realloc(value.text, capacity);
        if (grown == nullptr) return CGI_ERR_NOMEM;
        value.text = static_cast<char *>(grown);
        value.capacity = capacity;
    }
    std::memcpy(value.text + value.length, bytes, length);
    value.length += length;
    value.text[value.length] = '\0';
    return CGI_OK;
}

// Adds the text field just read to the table, which grows as fields arrive.
int add_field(Parse &parse) {
    const int status = over_limit(static_cast<std::size_t>(state.cgicount) + 1, CGI_LIMIT_FIELDS);
    if (status != CGI_OK) return status;
    void *array = cgidata;
    const bool room = grow(&array, &parse.table_capacity, state.cgicount, sizeof(CGI_namval));
    cgidata = static_cast<CGI_namval *>(array);
    if (!room) return CGI_ERR_NOMEM;
    cgidata[state.cgicount++] = CGI_namval{0, parse.part.name, parse.value.text};
    parse.part.name = nullptr;
    parse.value = Value{};
    return CGI_OK;
}

// Hands part content to the file or the text field being read.
int take_content(Parse &parse, std::size_t length) {
    Body &body = parse.body;
    const char *bytes = body.at();
    body.start += length;
    // The line end that ends a header block is where the content starts,
    // so that a delimiter right after the block is found; it is no content.
    const std::size_t owed = length < parse.owed ? length : parse.owed;
    parse.owed -= owed;
    bytes += owed;
    length -= owed;
    if (parse.discarding) parse.preamble += length;
    if (length == 0 || parse.discarding) return CGI_OK;
    return parse.in_file ? write_file(bytes, length) : append_value(parse, bytes, length);
}

// Transport padding that may follow a delimiter before its CR LF.
constexpr std::size_t padding_max = 32;

// What follows a delimiter: "--" closes the body, white space and CR LF
// begin another part; anything else makes it part of the content. Returns
// how many bytes after the delimiter it takes, or 0 when it is none.
std::size_t delimiter_end(const char *after, const char *end, bool *last) {
    if (end - after >= 2 && after[0] == '-' && after[1] == '-') {
        *last = true;
        return 2;
    }
    const char *p = after;
    while (p < end && p - after < static_cast<std::ptrdiff_t>(padding_max) && is_space(*p)) ++p;
    if (end - p >= 2 && p[0] == '\r' && p[1] == '\n')
        return static_cast<std::size_t>(p + 2 - after);
    return 0;
}

// Takes part content up to the next delimiter and consumes that. The search
// is linear on any input: the delimiter holds no CR after its first byte, so
// a comparison that fails at a byte leaves no candidate before it.
int read_content(Parse &parse, bool *last) {
    Body &body = parse.body;
    const Delimiter &delimiter = parse.delimiter;
    const std::size_t window = delimiter.length + 2 + padding_max;
    // How many of the unread bytes are known to start no delimiter: those a
    // search that found none has been over, but for the last few, which the
    // next search, once more is read, then starts after.
    std::size_t searched = 0;
    bool read_more = false;  // nothing to tell before more is read
    for (;;) {
        int status = read_more ? refill(body) : need(body, window);
        if (status != CGI_OK) return status;
        const char *end = body.at() + body.available();
        const char *found = find(body.at() + searched, end, delimiter.text, delimiter.length);
        std::size_t content = 0;
        std::size_t consumed = 0;  // the delimiter and what follows it
        read_more = true;
        if (found == nullptr) {
            if (body.unread == 0) return CGI_ERR_MALFORMED;  // the closing delimiter is missing
            // All but a possible start of the delimiter is content, taken
            // in whole blocks; a rest shorter than a block waits for more.
            const std::size_t clear = body.available() - (delimiter.length - 1);
            content = clear - clear % write_block;
            searched = clear - content;
        } else {
            content = static_cast<std::size_t>(found - body.at());
            searched = 0;
            // A delimiter too near the end to tell what follows it waits
            // for more; one that is followed by neither "--" nor a line
            // end is a near miss, whose first byte is content.
            if (static_cast<std::size_t>(end - found) >= window || body.unread == 0) {
                read_more = false;
                consumed = delimiter_end(found + delimiter.length, end, last);
                if (consumed == 0)
                    ++content;
                else
                    consumed += delimiter.length;
            }
        }
        status = take_content(parse, content);
        if (status != CGI_OK || consumed != 0) {
            body.start += consumed;
            return status;
        }
    }
}

// Reads one part's header block and gets ready for its content.
int begin_part(Parse &parse) {
    int status = over_limit(++parse.parts, CGI_LIMIT_PARTS);
    if (status != CGI_OK) return status;
    const std::size_t limit = limit_in_force(CGI_LIMIT_HEADER);
    const auto block_max =
        static_cast<std::size_t>(limit < header_block_max ? limit : header_block_max);
    Body &body = parse.body;
    status = need(body, block_max + 2);
    if (status != CGI_OK) return status;
    // The block ends at an empty line; a part without headers has only that.
    char *block = body.buffer + body.start;
    const std::size_t searched =
        body.available() < block_max + 2 ? body.available() : block_max + 2;
    char *block_end = block;
    if (searched < 2 || block[0] != '\r' || block[1] != '\n') {
        block_end = const_cast<char *>(find(block, block + searched, "\r\n\r\n", 4));
        if (block_end == nullptr)
            // A block that outgrows the buffer is over the limit, whatever
            // the limit says.
            return searched < block_max + 2 ? CGI_ERR_MALFORMED
                                            : over_limit(SIZE_MAX, CGI_LIMIT_HEADER);
        block_end += 2;
    }
    // The block's last line end stays to be read, as the start of a
    // delimiter that may follow at once (a part may be empty after its
    // headers, RFC 2046 section 5.1.1), or else as bytes owed.
    body.start += static_cast<std::size_t>(block_end - block);
    parse.owed = 2;
    PartHeaders &headers = parse.part;
    status = read_headers(block, block_end, &headers);
    *block_end = '\r';
    parse.in_file = headers.filename != nullptr;
    if (status == CGI_OK && !parse.in_file) return take_text(parse, std::strlen(headers.name));
    if (status == CGI_OK)
        status = over_limit(static_cast<std::size_t>(file_count()) + 1, CGI_LIMIT_FILES);
    // The rest of the body bounds what its files can take: the folder is
    // asked for that much before its first file, so that an upload it has
    // no room for is refused before a byte is stored, not once it is full
    // (a router's /tmp is its memory). A form without files needs none.
    if (status == CGI_OK && file_count() == 0) status = room_for(body.unread + body.available());
    if (status != CGI_OK) return status;
    // The texts are the file record's from here on, whatever begin_file
    // returns.
    status = begin_file(headers.name, headers.filename, headers.type);
    headers = PartHeaders{};
    return status;
}

int end_part(Parse &parse) {
    if (!parse.in_file) {
        // An empty value is an empty text, never null. Adding nothing to the
        // texts keeps them within their limits.
        if (parse.value.text == nullptr) {
            std::size_t length = 0;
            parse.value.text = copy_text("", &length);
            if (parse.value.text == nullptr) return CGI_ERR_NOMEM;
        }
        return add_field(parse);
    }
    end_file();
    return CGI_OK;
}

// Drops whatever follows the closing delimiter, so that the whole body is
// read as the server expects.
int skip_epilogue(Body &body) {
    int status = CGI_OK;
    while (status == CGI_OK && body.unread != 0) {
        body.start = body.end;
        status = refill(body);
    }
    return status;
}

int parse_body(Parse &parse) {
    Body &body = parse.body;
    // The first delimiter may open the body with no line end before it:
    // the buffer starts with one.
    std::memcpy(body.buffer, "\r\n", 2);
    body.end = 2;
    bool last = false;
    parse.discarding = true;
    int status = read_content(parse, &last);
    parse.discarding = false;
    // A body that closes before any part is an empty form only when nothing
    // came before the close: a browser's empty form is "--boundary--". With
    // more before it, the opening delimiter was missed (a misspelled
    // boundary, a bare LF) and every field with it. The first two bytes
    // dropped are the buffer's own line end.
    if (status == CGI_OK && last && parse.preamble > 2) status = CGI_ERR_MALFORMED;
    while (status == CGI_OK && !last) {
        status = begin_part(parse);
        if (status == CGI_OK) status = read_content(parse, &last);
        if (status == CGI_OK) status = end_part(parse);
    }
    return status == CGI_OK ? skip_epilogue(body) : status;
}

// Everything but the bytes of the body: the length, the limit on it, the
// boundary (among the type's `parameters`) and the query's fields.
int take_body(Parse &parse, const char *parameters) {
    std::size_t length = 0;
    int status = take_post_length(&length);
    if (status != CGI_OK) return status;
    parse.body.unread = length;
    status = over_limit(length, CGI_LIMIT_BODY);
    if (status != CGI_OK) return status;
    status = read_delimiter(parameters, &parse.delimiter);
    if (status != CGI_OK) return status;
    // The query's text is the first the text limit counts.
    status = take_query_fields(&parse.text);
    if (status != CGI_OK) return status;
    parse.table_capacity = state.cgicount;
    parse.body.buffer = static_cast<char *>(std::malloc(chunk_size));
    if (parse.body.buffer == nullptr) return CGI_ERR_NOMEM;
    return parse_body(parse);
}

}  // namespace

const char *after_media_type(const char *content_type, const char *type) {
    const char *rest = after_prefix(skip_spaces(content_type), type);
    if (rest == nullptr) return nullptr;
    rest = skip_spaces(rest);
    return *rest == '\0' || *rest == ';' ? rest : nullptr;
}

int take_multipart(const char *parameters) {
    Parse parse{};
    const int status = take_body(parse, parameters);
    std::free(parse.body.buffer);
    free_headers(parse.part);
    std::free(parse.value.text);
    // A refused body is read to its end, so that the server still takes
    // the answer. A file still being written is one the parse failed in:
    // the caller's release_files() ends it.
    if (status != CGI_OK) drop_rest(parse.body.unread);
    return status;
}

}  // namespace plaincgi
