// The web server's side of FastCGI 1.0 in the responder role, for the fuzz
// targets that run the FastCGI flavour: just enough to hand the process a
// listening socket, send it a request and read the answer back.
#ifndef PLAINCGI_FUZZ_FASTCGI_CLIENT_H
#define PLAINCGI_FUZZ_FASTCGI_CLIENT_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz::fastcgi {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// Puts a listening socket on standard input, where a FastCGI server hands
// one to its responder: one in the abstract namespace, named after this
// process.
void listen_on_standard_input();

// Connects and sends the whole request as records (the parameters, then the
// body as the standard input stream), which the socket buffers until the
// responder accepts it, and ends the sending side: libfcgi waits for that
// before it closes a finished request's connection. Returns the connection.
int send_request(const Parameters &parameters, std::string_view body);

// The answer of a finished request: its standard output stream, which an
// end-of-request record must close. Closes the connection.
std::string read_answer(int connection);

}  // namespace fuzz::fastcgi

#endif
