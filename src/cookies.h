// The request's cookie table, which request intake fills and CGI_cleanup
// releases.
#ifndef PLAINCGI_COOKIES_H
#define PLAINCGI_COOKIES_H

namespace plaincgi {

// Copies the request's HTTP_COOKIE header and splits the copy into the
// cookie table. Returns false, keeping nothing, when memory runs out.
bool take_cookies();

// Frees the table and the copy; the table is empty afterwards.
void release_cookies();

}  // namespace plaincgi

#endif
