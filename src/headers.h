// The Content-type line of the library's header blocks, which a
// Content-Type the program wrote with CGI_header stands in for.
#ifndef PLAINCGI_HEADERS_H
#define PLAINCGI_HEADERS_H

namespace plaincgi {

// Writes "Content-type: `type`" and `line_end`, unless CGI_header wrote a
// Content-Type for this answer already: two would contradict each other.
void write_content_type(const char *type, const char *line_end);

}  // namespace plaincgi

#endif
