// The trusted origins of CGI_trust_origin, which CGI_cleanup forgets.
#ifndef PLAINCGI_ORIGIN_H
#define PLAINCGI_ORIGIN_H

namespace plaincgi {

void forget_trusted_origins();

}  // namespace plaincgi

#endif
