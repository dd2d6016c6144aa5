// The process-wide state of one request, shared by request intake, the
// cookie functions (which read request_taken) and the output dumps. Nothing here is exported: only
// cgidata is part of the ABI.
#ifndef PLAINCGI_STATE_H
#define PLAINCGI_STATE_H

#include "plaincgi.h"

namespace plaincgi {

// The request's state in one object: what the intake took and what the
// answer has written.
struct RequestState {
    int cgicount;           // entries behind cgidata; 0 without a table
    const char *cgimethod;  // remembered request method, never owned
    const char *cgiquery;   // remembered query source, never owned
    char *cgibuffer;        // owned copy of the text that was parsed
    bool status_written;    // CGI_status wrote this answer's status line
    // CGI_header wrote this answer's Content-Type: the setups write none.
    bool content_type_written;
    bool request_taken;   // an intake accepted the request
    bool bounded_intake;  // CGI_save_form is reading: its limits apply
};
extern RequestState state;

}  // namespace plaincgi

#endif
