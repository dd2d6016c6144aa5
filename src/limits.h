// The limits of CGI_set_limit(): what CGI_save_form() allows of a request,
// which every part of the intake checks its sizes against.
#ifndef PLAINCGI_LIMITS_H
#define PLAINCGI_LIMITS_H

#include <cstddef>

namespace plaincgi {

// The limit in force: the program's choice or the default while
// CGI_save_form is reading, SIZE_MAX for the unbounded intakes.
std::size_t limit_in_force(int limit);

// CGI_OK when `amount` is within `limit`; else CGI_ERR_TOO_LARGE, and the
// limit is noted for CGI_exceeded_limit.
int over_limit(std::size_t amount, int limit);

// The limit that refused the request, one of CGI_LIMIT_*, or -1 when none
// did.
int exceeded_limit();

// Forgets the program's limits and the one that refused; CGI_cleanup calls
// it.
void forget_limits();

}  // namespace plaincgi

#endif
