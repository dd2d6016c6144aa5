// Request intake and the parameter table: finding the text to parse, keeping
// a copy of it, splitting it into decoded pairs, lookups, and release.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec.h"
#include "cookies.h"
#include "file_store.h"
#include "io.h"
#include "json_reader.h"
#include "limits.h"
#include "origin.h"
#include "plaincgi.h"
#include "state.h"
#include "table.h"

extern "C" {
PLAINCGI_API CGI_namval *cgidata = nullptr;
}

namespace plaincgi {

RequestState state{};

namespace {

// Copies the field [begin, end) into a new text and decodes it on the way;
// its decoded length goes to *length. Returns null when memory runs out.
// Inlined into the splitter even where the file is built for size: it runs
// twice per field.
[[gnu::always_inline]] inline char *copy_decoded(const char *begin, const char *end,
                                                 std::size_t *length) {
    auto *text = static_cast<char *>(std::malloc(static_cast<std::size_t>(end - begin) + 1));
    if (text == nullptr) return nullptr;
    char *text_end = decode_span(text, begin, end);
    *text_end = '\0';
    *length = static_cast<std::size_t>(text_end - text);
    return text;
}

void free_entry_texts(CGI_namval *entries, int count) {
    for (int i = 0; i < count; ++i) {
        std::free(entries[i].name);
        std::free(entries[i].value);
        entries[i].name = nullptr;
        entries[i].value = nullptr;
    }
}

// Fills one entry from the field at *cursor and moves the cursor past the
// byte that ended the field; `end` is the text's terminating zero, which
// ends every scan. Returns CGI_OK, CGI_ERR_NOMEM, or CGI_ERR_TOO_LARGE for a
// decoded value over the field limit; after a failure the caller frees what
// the entry holds, with the entries before it.
int split_field(const char **cursor, const char *end, CGI_namval *entry) {
    const char *name_begin = *cursor;
    const char *name_end = find_either(name_begin, end, '=', '&');
    const char *field_end = name_end;
    const char *value_begin = nullptr;
    if (*name_end == '=') {
        value_begin = name_end + 1;
        field_end = find_either(value_begin, end, '&', '\n');
    }
    // The byte that ends a field is consumed, the terminator included, so
    // the caller stops there rather than scanning past it.
    *cursor = field_end;
    std::size_t length = 0;
    entry->name = copy_decoded(name_begin, name_end, &length);
    if (entry->name == nullptr) return CGI_ERR_NOMEM;
    if (value_begin == nullptr) return CGI_OK;
    entry->value = copy_decoded(value_begin, field_end, &length);
    return entry->value == nullptr ? CGI_ERR_NOMEM : over_limit(length, CGI_LIMIT_FIELD);
}

// `end` is the text's terminating zero. Every entry starts out empty, so
// one that a count beyond the text's fields never reaches, or that a failure
// leaves behind, holds no stale pointer.
int split_fields(const char *text, const char *end, CGI_namval *entries, int count) {
    for (int i = 0; i < count; ++i) entries[i].name = entries[i].value = nullptr;
    const char *cursor = text;
    for (int filled = 0; filled < count; ++filled) {
        const int status = split_field(&cursor, end, &entries[filled]);
        if (status != CGI_OK) {
            free_entry_texts(entries, filled + 1);
            return status;
        }
        if (*cursor == '\0') break;
        ++cursor;
    }
    return CGI_OK;
}

// Reads exactly `length` body bytes into a new text at *body. A body that
// ends early is refused: bytes that never arrived must not be taken for
// form data.
int read_body(std::size_t length, char **body) {
    auto *text = static_cast<char *>(std::malloc(length + 1));
    if (text == nullptr) return CGI_ERR_NOMEM;
    text[length] = '\0';
    if (io::read(text, length) != length) {
        std::free(text);
        return CGI_ERR_LENGTH;
    }
    *body = text;
    return CGI_OK;
}

// Whether the method is one the intake reads. HEAD asks for what GET would
// answer, headers only.
bool is_query_method(const char *method) {
    return std::strcmp(method, "GET") == 0 ||
           (state.bounded_intake && std::strcmp(method, "HEAD") == 0);
}

// Finds the text to parse, leaves a copy of it in state.cgibuffer and reports the
// length that counts for the table: the copy's, or the whole body's. GET
// and HEAD parse the query source; so does POST when a query source is
// remembered, even an empty one, or a fresh QUERY_STRING holds something,
// and the body is not read then. CGI_save_form takes every POST itself:
// here a POST is always CGI_save_env's, with no limits.
int take_source(std::size_t *parsed_length) {
    if (state.cgimethod == nullptr) state.cgimethod = io::env("REQUEST_METHOD");
    if (state.cgimethod == nullptr) return CGI_ERR_METHOD;
    const bool post = std::strcmp(state.cgimethod, "POST") == 0;
    if (!post && !is_query_method(state.cgimethod)) return CGI_ERR_METHOD;
    std::size_t length = 0;
    if (post) {
        const int status = take_post_length(&length);
        if (status != CGI_OK) return status;
    }
    const bool remembered = state.cgiquery != nullptr;
    if (!remembered) state.cgiquery = io::env("QUERY_STRING");
    if (!post || remembered || (state.cgiquery != nullptr && *state.cgiquery != '\0'))
        return keep_copy_of(state.cgiquery == nullptr ? "" : state.cgiquery, parsed_length);
    const int read = read_body(length, &state.cgibuffer);
    if (read == CGI_OK) *parsed_length = length;
    return read;
}

// One entry per '&' in [text, end), plus one; false when that many entries
// cannot be counted in an int.
bool count_fields(const char *text, const char *end, int *count) {
    const std::size_t ampersands = count_byte(text, end, '&');
    if (ampersands >= static_cast<std::size_t>(INT_MAX)) return false;
    *count = static_cast<int>(ampersands) + 1;
    return true;
}

}  // namespace

namespace {

// A copy of the `length` bytes at `source` and the zero byte after them.
char *copy_bytes(const char *source, std::size_t length) {
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy != nullptr) std::memcpy(copy, source, length + 1);
    return copy;
}

}  // namespace

char *copy_text(const char *source, std::size_t *length) {
    *length = std::strlen(source);
    return copy_bytes(source, *length);
}

// A positive long plus one, the body's buffer, always fits a size_t.
static_assert(static_cast<unsigned long>(LONG_MAX) < SIZE_MAX);

// Read as strtol reads it in the C locale: its white space skipped, one
// '+', the digits; any other sign makes the length negative or zero. The
// digits are read here because strtol and the errno test cost 88 bytes
// more on mipsel; request_test's ContentLengthIsReadAsStrtolReadsIt holds
// the two readings equal. Where the budget allows, read it with strtol
// (ERANGE for a length over LONG_MAX).
std::size_t read_content_length(const char *text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    if (*text == '+') ++text;
    // Below a tenth of LONG_MAX, one more digit cannot wrap a size_t.
    constexpr auto most = static_cast<std::size_t>(LONG_MAX);
    std::size_t length = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (length > most / 10) return SIZE_MAX;
        length = length * 10 + static_cast<std::size_t>(*text - '0');
        if (length > most) return SIZE_MAX;
    }
    return length;
}

int take_post_length(std::size_t *length) {
    const char *length_text = io::env("CONTENT_LENGTH");
    if (length_text == nullptr) return CGI_ERR_LENGTH;
    *length = read_content_length(length_text);
    if (*length == 0 || (*length == SIZE_MAX && !state.bounded_intake)) return CGI_ERR_LENGTH;
    return CGI_OK;
}

// The text's length is taken once, for the limit and the copy.
int keep_copy_of(const char *source, std::size_t *parsed_length) {
    const std::size_t length = std::strlen(source);
    const int status = over_limit(length, CGI_LIMIT_TEXT);
    if (status != CGI_OK) return status;
    *parsed_length = length;
    state.cgibuffer = copy_bytes(source, length);
    return state.cgibuffer == nullptr ? CGI_ERR_NOMEM : CGI_OK;
}

void drop_rest(std::size_t unread) {
    char scrap[4096];
    std::size_t got = 1;
    for (; unread != 0 && got != 0; unread -= got)
        got = io::read(scrap, unread < sizeof scrap ? unread : sizeof scrap);
}

int add_fields(const char *text) {
    // Counting and splitting both stop at the first zero byte.
    const char *end = text + std::strlen(text);
    int count = 0;
    if (!count_fields(text, end, &count) || count > INT_MAX - state.cgicount) return CGI_ERR_NOMEM;
    const int total = state.cgicount + count;
    const int status = over_limit(static_cast<std::size_t>(total), CGI_LIMIT_FIELDS);
    if (status != CGI_OK) return status;
    // The table grows (an urlencoded POST adds the body's fields to the
    // query's), so it is reallocated and its new entries zeroed; realloc,
    // unlike calloc, leaves the size's overflow to its caller.
    const auto entry_count = static_cast<std::size_t>(total);
    if (entry_count > SIZE_MAX / sizeof(CGI_namval)) return CGI_ERR_NOMEM;
    void *grown = std::realloc(cgidata, entry_count * sizeof(CGI_namval));
    if (grown == nullptr) return CGI_ERR_NOMEM;
    cgidata = static_cast<CGI_namval *>(grown);
    CGI_namval *entries = cgidata + state.cgicount;
    std::memset(entries, 0, static_cast<std::size_t>(count) * sizeof(CGI_namval));
    // A text that starts with a zero byte has nothing to split; its one
    // entry stays zeroed, as the table promises.
    const int split = text[0] != '\0' ? split_fields(text, end, entries, count) : CGI_OK;
    if (split == CGI_OK) state.cgicount = total;
    return split;
}

int take_query_fields(std::size_t *text_length) {
    if (state.cgiquery == nullptr) state.cgiquery = io::env("QUERY_STRING");
    const int status = keep_copy_of(state.cgiquery == nullptr ? "" : state.cgiquery, text_length);
    if (status != CGI_OK || *text_length == 0) return status;
    return add_fields(state.cgibuffer);
}

int take_urlencoded() {
    std::size_t length = 0;
    int status = take_post_length(&length);
    if (status != CGI_OK) return status;
    std::size_t text_length = 0;
    status = over_limit(length, CGI_LIMIT_BODY);
    if (status == CGI_OK) status = take_query_fields(&text_length);
    // The query's text and the body's count together, as sent. Neither is
    // over half a size_t (a length that fits a long, a text in memory), so
    // the sum cannot wrap.
    if (status == CGI_OK) status = over_limit(text_length + length, CGI_LIMIT_TEXT);
    if (status != CGI_OK) return drop_rest(length), status;
    char *body = nullptr;
    status = read_body(length, &body);
    if (status != CGI_OK) return status;
    status = add_fields(body);
    std::free(body);
    return status;
}

void release_table() {
    if (cgidata != nullptr) {
        free_entry_texts(cgidata, state.cgicount);
        std::free(cgidata);
    }
    cgidata = nullptr;
    state.cgicount = 0;
}

void release_buffer() {
    std::free(state.cgibuffer);
    state.cgibuffer = nullptr;
}

const CGI_namval *find_field(const char *name) {
    if (name == nullptr) return nullptr;
    for (int i = 0; i < state.cgicount; ++i) {
        const CGI_namval &entry = cgidata[i];
        if (entry.name != nullptr && std::strcmp(entry.name, name) == 0) return &entry;
    }
    return nullptr;
}

bool grow(void **array, int *capacity, int used, std::size_t element) {
    if (used < *capacity) return true;
    if (*capacity > INT_MAX / 2) return false;
    const int grown_capacity = *capacity < 4 ? 4 : *capacity * 2;
    void *grown = std::realloc(*array, static_cast<std::size_t>(grown_capacity) * element);
    if (grown == nullptr) return false;
    *array = grown;
    *capacity = grown_capacity;
    return true;
}

}  // namespace plaincgi

using namespace plaincgi;

extern "C" PLAINCGI_API int CGI_save_env(void) {
    // An earlier table is deliberately not released here: that is the job of
    // CGI_cleanup(), which a program that parses twice calls in between.
    state.cgicount = 0;
    cgidata = nullptr;
    state.cgibuffer = nullptr;
    state.request_taken = false;
    std::size_t parsed_length = 0;
    const int taken = take_source(&parsed_length);
    if (taken != CGI_OK) return taken;
    state.request_taken = true;
    if (parsed_length == 0) return CGI_OK;
    const int built = add_fields(state.cgibuffer);
    if (built == CGI_OK) return CGI_OK;
    release_table();
    release_buffer();
    state.request_taken = false;
    return built;
}

extern "C" PLAINCGI_API void CGI_set_query(const char *query) {
    state.cgimethod = "GET";
    state.cgiquery = query;
}

extern "C" PLAINCGI_API char *CGI_get_query(void) { return state.cgibuffer; }

extern "C" PLAINCGI_API int CGI_number_of_parameters(void) { return state.cgicount; }

extern "C" PLAINCGI_API void CGI_get_name_value_pair(int index, char **name, char **value) {
    const bool in_table = index >= 0 && index < state.cgicount;
    *name = in_table ? cgidata[index].name : nullptr;
    *value = in_table ? cgidata[index].value : nullptr;
}

extern "C" PLAINCGI_API char *CGI_get_value(const char *name) {
    const CGI_namval *field = find_field(name);
    return field != nullptr ? field->value : nullptr;
}

extern "C" PLAINCGI_API void CGI_cleanup(void) {
    io::flush();
    release_table();
    release_buffer();
    release_files();
    release_json();
    forget_limits();
    release_cookies();
    forget_trusted_origins();
    state.status_written = false;
    state.content_type_written = false;
    state.request_taken = false;
    state.cgiquery = nullptr;
    state.cgimethod = nullptr;
}

extern "C" PLAINCGI_API int CGI_split_namval(const char *text, CGI_namval *entries, int count) {
    if (text == nullptr || *text == '\0') return CGI_ERR_EMPTY;
    // A count below one fills nothing.
    return split_fields(text, text + std::strlen(text), entries, count);
}
