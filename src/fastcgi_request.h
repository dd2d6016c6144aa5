// The FastCGI request that the library is answering, shared by the binding
// of the request's input and output (io_fastcgi.cpp) and the request loop
// (accept_fastcgi.cpp). Only the FastCGI library has it.
#ifndef PLAINCGI_FASTCGI_REQUEST_H
#define PLAINCGI_FASTCGI_REQUEST_H

#include <fcgiapp.h>

namespace plaincgi::fastcgi {

// Both are the library's own: reached directly, not through the GOT.
#pragma GCC visibility push(hidden)

// libfcgi's record of the current request: its parameters, body and answer
// streams. Valid only while request_open.
extern FCGX_Request request;
// True from an accepted request until it is finished; while false, the
// library reads and writes the process's own environment and standard
// streams, as the CGI library does.
extern bool request_open;

#pragma GCC visibility pop

}  // namespace plaincgi::fastcgi

#endif
