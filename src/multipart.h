// The multipart intake of CGI_save_form(), and the reading of a
// Content-Type that chooses it.
#ifndef PLAINCGI_MULTIPART_H
#define PLAINCGI_MULTIPART_H

namespace plaincgi {

// The parameters after a Content-Type's media type when that type is
// `type` (in lower case), its letters in any case, with white space around
// it; or null for any other type.
const char *after_media_type(const char *content_type, const char *type);

// Takes a multipart/form-data body whose type has the `parameters` (the
// boundary among them): the query's fields, then the body's text fields,
// into the table; each file part into the file store. Returns CGI_OK or the
// refusal, after which the rest of the body has been read and dropped and
// the caller releases the table and the files.
int take_multipart(const char *parameters);

}  // namespace plaincgi

#endif
