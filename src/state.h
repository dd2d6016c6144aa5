// The process-wide state of one request, shared by request intake and the
// output dumps. Nothing here is exported: only cgidata is part of the ABI.
#ifndef PLAINCGI_STATE_H
#define PLAINCGI_STATE_H

#include "plaincgi.h"

namespace plaincgi {

extern int cgicount;           // entries behind cgidata; 0 without a table
extern const char *cgimethod;  // remembered request method, never owned
extern const char *cgiquery;   // remembered query source, never owned
extern char *cgibuffer;        // owned copy of the text that was parsed
extern bool status_written;    // CGI_status wrote this answer's status line
extern bool request_taken;     // an intake accepted the request
extern bool bounded_intake;    // CGI_save_form is reading: its limits apply

}  // namespace plaincgi

#endif
