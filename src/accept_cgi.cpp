// The request loop of the CGI library: a CGI process serves exactly one
// request, so the loop runs once. The same program source linked against the
// FastCGI library (accept_fastcgi.cpp) serves one request after another.
#include "plaincgi.h"

namespace {

bool request_taken = false;

}  // namespace

extern "C" PLAINCGI_API int CGI_accept(void) {
    if (!request_taken) {
        request_taken = true;
        return 1;
    }
    // The end of the loop releases the request as it would in FastCGI.
    CGI_cleanup();
    return 0;
}
