/* The echo form: a GET form and a POST form side by side, both sending their
 * fields back to this program, which answers with every field it received,
 * HTML-escaped. A field named "debug" adds the CGI environment and the decoded
 * pairs below the echo. */
#include <plaincgi.h>
#include <stdlib.h>
#include <string.h>

/* CGI_html_setup() writes the page's head itself, so the character set is
 * declared just after it. Browsers look for it in the first kilobyte of the
 * page, and with it they send the forms' fields as UTF-8. */
static const char charset[] = "<meta charset=\"utf-8\">\n";

/* Writes markup as it is. CGI_html_out() hands its text on to the server at
 * once, which costs a system call each time; CGI_write() and
 * CGI_print_html_escaped() gather the answer in the library's buffer, so a
 * page of a thousand fields goes out in a few writes. */
static void put(const char *markup) { CGI_write(markup, strlen(markup)); }

/* A refused request gets the status that CGI_http_status() gives its code,
 * and a page that names the code and the library's text for it, which says
 * which limit a request too large went over; a 405 names the methods this
 * program takes. The Status and Allow lines are ordinary CGI headers: they
 * go out before the header block, which CGI_html_setup() ends. */
static void print_refusal(int result) {
    CGI_status(CGI_http_status(result));
    if (result == CGI_ERR_METHOD) CGI_header("Allow", "GET, HEAD, POST");
    CGI_html_setup("Request refused");
    CGI_html_out("%s<h1>Request refused</h1>\n<p>Code %d: %s.</p>\n", charset, result,
                 CGI_strerror(result));
    CGI_html_close();
}

static void print_form(const char *method, const char *label) {
    put("<form method=\"");
    put(method);
    put("\" action=\"form.cgi\">\n<h2>");
    put(label);
    put("</h2>\n"
        "<p><label>Name<br><input name=\"name\" size=\"40\"></label></p>\n"
        "<p><label>Comment<br><textarea name=\"comment\" rows=\"6\" cols=\"40\">"
        "</textarea></label></p>\n"
        "<p><label><input type=\"checkbox\" name=\"debug\" value=\"1\"> debug</label></p>\n"
        "<p><button type=\"submit\">Send with ");
    put(label);
    put("</button></p>\n</form>\n");
}

static void print_forms(void) {
    put("<h1>Echo form</h1>\n<div style=\"display: flex; gap: 4em\">\n");
    print_form("get", "GET");
    print_form("post", "POST");
    put("</div>\n");
}

/* Every field in the order it came, the repeated and the empty ones too. */
static void print_echo(void) {
    int count = CGI_number_of_parameters();
    int i;
    /* The request was accepted, so the method is exactly GET, HEAD or POST. */
    CGI_html_out("<h1>Echo</h1>\n<p>%d field%s received with %s.</p>\n<dl>\n", count,
                 count == 1 ? "" : "s", CGI_get_env("REQUEST_METHOD"));
    for (i = 0; i < count; ++i) {
        char *name;
        char *value;
        CGI_get_name_value_pair(i, &name, &value);
        put("<dt>");
        CGI_print_html_escaped(name);
        if (value != NULL) {
            put("</dt>\n<dd>");
            CGI_print_html_escaped(value);
            put("</dd>\n");
        } else {
            put("</dt>\n<dd><i>(no value)</i></dd>\n");
        }
    }
    put("</dl>\n");
    if (CGI_get_value("debug") != NULL) {
        CGI_print_env();
        CGI_print_namval();
    }
    put("<p><a href=\"form.cgi\">Back to the forms</a></p>\n");
}

/* CGI_save_form() reads a HEAD as a GET, within limits that suit a router
 * (see CGI_save_form(3)); the server sends a HEAD's answer without its
 * body. */
static void answer(void) {
    int result = CGI_save_form();
    if (result != CGI_OK) {
        print_refusal(result);
        CGI_cleanup();
        return;
    }
    CGI_html_setup("Echo form");
    put(charset);
    if (CGI_number_of_parameters() == 0)
        print_forms();
    else
        print_echo();
    CGI_html_close();
    CGI_cleanup();
}

/* One request as CGI; one after another as a FastCGI responder linked with
 * libplaincgi-fcgi. */
int main(void) {
    while (CGI_accept()) answer();
    return 0;
}
