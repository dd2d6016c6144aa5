// The JSON intake of CGI_save_form(): which bodies are JSON, and the
// document that the getters (CGI_json_*) read.
#ifndef PLAINCGI_JSON_READER_H
#define PLAINCGI_JSON_READER_H

namespace plaincgi {

// Whether a Content-Type names JSON: application/json or
// application/<subtype>+json, in any case, with parameters or none.
bool is_json_type(const char *content_type);

// Takes a JSON POST body: the query's fields into the table, then the body
// read whole and checked into the document. Returns CGI_OK or the refusal
// (CGI_ERR_MALFORMED for a body that is not one strict JSON text), after
// which no document is kept, the body has been read to its end and the
// caller releases the table.
int take_json();

// Frees the document and forgets it; CGI_cleanup calls it.
void release_json();

}  // namespace plaincgi

#endif
