// The request table's building blocks, shared by the urlencoded intake and
// the multipart intake, which starts its table from the query string.
#ifndef PLAINCGI_TABLE_H
#define PLAINCGI_TABLE_H

#include <cstddef>

namespace plaincgi {

// Reads CONTENT_LENGTH as strtol does. A length must be positive; anything
// else, hostile or not, yields 0 and the request is refused. A positive
// length too large for a long yields SIZE_MAX, which no limit admits.
std::size_t read_content_length(const char *text);

// Reads and drops up to `unread` bytes of the body: a server that is still
// writing a refused body would otherwise lose the answer (fcgiwrap makes
// nginx answer 502, Apache's mod_cgid resets the connection).
void drop_rest(std::size_t unread);

// A new copy of `source` (null when memory runs out); its length is stored
// in *length.
char *copy_text(const char *source, std::size_t *length);

// Copies a query source into cgibuffer and reports its length; a bounded
// intake refuses one longer than the text limit.
int keep_copy_of(const char *source, std::size_t *parsed_length);

// Splits cgibuffer into a new table in cgidata and cgicount; a bounded
// intake refuses more fields than the field count limit, or a value over
// the field limit.
int build_table();

// Frees the table's texts and entries and forgets them.
void release_table();

// Frees cgibuffer and forgets it.
void release_buffer();

// Closes and frees whatever the multipart intake left for the request, and
// forgets its settings; CGI_cleanup calls it.
void release_uploads();

}  // namespace plaincgi

#endif
