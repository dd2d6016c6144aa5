// The request table's building blocks, shared by the urlencoded intake and
// the multipart intake, which starts its table from the query string.
#ifndef PLAINCGI_TABLE_H
#define PLAINCGI_TABLE_H

#include <cstddef>

#include "plaincgi.h"

namespace plaincgi {

// Reads CONTENT_LENGTH as strtol does. A length must be positive; anything
// else, hostile or not, yields 0 and the request is refused. A positive
// length too large for a long yields SIZE_MAX, which no limit admits.
std::size_t read_content_length(const char *text);

// The length of a POST body from CONTENT_LENGTH in *length, or
// CGI_ERR_LENGTH when there is none the intake could read. For
// CGI_save_form a length too large to read stays SIZE_MAX, which the body
// limit refuses.
int take_post_length(std::size_t *length);

// Reads and drops up to `unread` bytes of the body: a server that is still
// writing a refused body would otherwise lose the answer (fcgiwrap makes
// nginx answer 502, Apache's mod_cgid resets the connection).
void drop_rest(std::size_t unread);

// A new copy of `source` (null when memory runs out); its length is stored
// in *length.
char *copy_text(const char *source, std::size_t *length);

// Copies a query source into state.cgibuffer and reports its length; a bounded
// intake refuses one longer than the text limit.
int keep_copy_of(const char *source, std::size_t *parsed_length);

// Appends the fields of `text` to the table in cgidata and state.cgicount, which
// grows to hold them; a bounded intake refuses more fields in all than the
// field count limit, or a value over the field limit. After a failure the
// table holds what it held before, for the caller to release.
int add_fields(const char *text);

// For a POST that CGI_save_form takes: copies the remembered query source,
// or else QUERY_STRING, into state.cgibuffer (within the text limit) and puts its
// fields in the table; its length goes to *text_length.
int take_query_fields(std::size_t *text_length);

// For an urlencoded POST that CGI_save_form takes: the query's fields, then
// the body's, their texts within one text limit and their fields within
// one field count. The body is read only after its CONTENT_LENGTH passes
// the body and text limits, and dropped when a limit refuses before then.
int take_urlencoded();

// The first entry of the table named `name`, or null when there is none
// (or `name` is null): CGI_get_value's lookup, which the typed fields share.
const CGI_namval *find_field(const char *name);

// Frees the table's texts and entries and forgets them.
void release_table();

// Frees state.cgibuffer and forgets it.
void release_buffer();

// Makes room for one more element in a heap array that doubles as it
// grows (the table, and the file store's records). Returns false when
// memory runs out or the count would not fit an int; the array is then
// unchanged.
bool grow(void **array, int *capacity, int used, std::size_t element);

}  // namespace plaincgi

#endif
