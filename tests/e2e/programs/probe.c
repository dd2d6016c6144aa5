/* A test program for the end-to-end tests, served beside the examples:
 *
 *   probe.cgi?status=N       answers with CGI_status(N) (CR LF with &crlf)
 *   probe.cgi?inject=TEXT    offers TEXT (decoded, line breaks and all) to
 *                            every header emitter and reports their results
 */
#include <plaincgi.h>
#include <stdio.h>
#include <stdlib.h>

static void answer_status(const char *code_text, int crlf) {
    int code = atoi(code_text);
    int result = crlf ? CGI_status_RFC(code) : CGI_status(code);
    if (crlf)
        CGI_plain_setup_RFC();
    else
        CGI_plain_setup();
    CGI_html_out("status %d: %d\n", code, result);
}

static void answer_injection(const char *text) {
    CGI_cookie cookie = {0};
    int results[5];
    cookie.path = text;
    results[0] = CGI_header("X-Probe", text);
    results[1] = CGI_header(text, "1");
    results[2] = CGI_set_cookie("probe", text, NULL);
    results[3] = CGI_set_cookie("probe", "1", &cookie);
    results[4] = CGI_status(200) == CGI_OK ? CGI_OK : -1;
    CGI_plain_setup();
    CGI_html_out("header %d, name %d, cookie %d, path %d, status %d\n", results[0], results[1],
                 results[2], results[3], results[4]);
}

static void answer(void) {
    const char *text;
    if (CGI_save_env() != CGI_OK) return;
    if ((text = CGI_get_value("status")) != NULL)
        answer_status(text, CGI_get_value("crlf") != NULL);
    else if ((text = CGI_get_value("inject")) != NULL)
        answer_injection(text);
    CGI_cleanup();
}

/* In a request loop, so that its FastCGI build (probe.fcgi) serves the
 * FastCGI servers' runs. */
int main(void) {
    while (CGI_accept()) answer();
    return 0;
}
