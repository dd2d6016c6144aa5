// The FastCGI request that the library is answering, shared by the binding
// of the request's input and output (io_fastcgi.cpp) and the request loop
// (accept_fastcgi.cpp). Only the FastCGI library has it.
#ifndef PLAINCGI_FASTCGI_REQUEST_H
#define PLAINCGI_FASTCGI_REQUEST_H

#include <fcgiapp.h>

namespace plaincgi::fastcgi {

struct Current {
    // libfcgi's record of the request: its parameters, body and answer
    // streams. Valid only while open.
    FCGX_Request request;
    // True from an accepted request until it is finished; while false, the
    // library reads and writes the process's own environment and standard
    // streams, as the CGI library does.
    bool open;
};

// The request in hand; hidden, as the library's own.
extern Current current __attribute__((visibility("hidden")));

}  // namespace plaincgi::fastcgi

#endif
