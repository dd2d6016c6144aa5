/* A user's CGI program, built against an installed plaincgi: it answers an
 * injected GET query in plain text. */
#include <plaincgi.h>

#include <stdio.h>

int main(void) {
    char *greeting;
    CGI_set_query("greeting=hello+world&to=%3Cyou%3E");
    if (CGI_save_env() != CGI_OK) return 1;
    greeting = CGI_get_value("greeting");
    printf("%s, %s\n", greeting != NULL ? greeting : "(none)", CGI_get_value("to"));
    CGI_cleanup();
    return 0;
}
