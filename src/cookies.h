// The request's cookie table, which the cookie functions take on first use
// and CGI_cleanup releases.
#ifndef PLAINCGI_COOKIES_H
#define PLAINCGI_COOKIES_H

namespace plaincgi {

// Frees the table and the copy; the next cookie function takes the header
// afresh.
void release_cookies();

}  // namespace plaincgi

#endif
