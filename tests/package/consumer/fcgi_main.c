/* A user's FastCGI program, built against an installed plaincgi-fcgi: it
 * answers each request it accepts (one, when started as plain CGI) with the
 * query's two fields in plain text, written through the library so that the
 * answer reaches the FastCGI request. */
#include <plaincgi.h>

#include <stddef.h>

int main(void) {
    while (CGI_accept()) {
        const char *greeting;
        const char *to;
        if (CGI_save_env() != CGI_OK) continue;
        greeting = CGI_get_value("greeting");
        to = CGI_get_value("to");
        CGI_html_out("%s, %s\n", greeting != NULL ? greeting : "(none)",
                     to != NULL ? to : "(none)");
    }
    return 0;
}
