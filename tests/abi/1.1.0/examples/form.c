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

/* A refused request gets a status of its own. A Status line is an ordinary
 * CGI header, so it goes out before the library's header block, which ends
 * the headers with an empty line. The page names the library's code and its
 * text, which says which limit a request too large went over. */
static void print_refusal(int result) {
    const char *reason = "The server ran out of memory.";
    if (result == CGI_ERR_METHOD) {
        CGI_html_out("Status: 405 Method Not Allowed\nAllow: GET, HEAD, POST\n");
        reason = "Only GET, HEAD and POST requests are accepted.";
    } else if (result == CGI_ERR_LENGTH) {
        CGI_html_out("Status: 400 Bad Request\n");
        reason = "A POST request needs a form in its body.";
    } else if (result == CGI_ERR_TOO_LARGE) {
        CGI_html_out("Status: 413 Content Too Large\n");
        reason = "The form is larger than this page takes.";
    } else {
        CGI_html_out("Status: 500 Internal Server Error\n");
    }
    CGI_html_setup("Request refused");
    CGI_html_out("%s<h1>Request refused</h1>\n<p>%s</p>\n<p>Code %d: %s.</p>\n", charset, reason,
                 result, CGI_strerror(result));
    CGI_html_close();
}

static void print_form(const char *method, const char *label) {
    CGI_html_out(
        "<form method=\"%s\" action=\"form.cgi\">\n"
        "<h2>%s</h2>\n"
        "<p><label>Name<br><input name=\"name\" size=\"40\"></label></p>\n"
        "<p><label>Comment<br><textarea name=\"comment\" rows=\"6\" cols=\"40\">"
        "</textarea></label></p>\n"
        "<p><label><input type=\"checkbox\" name=\"debug\" value=\"1\"> debug</label></p>\n"
        "<p><button type=\"submit\">Send with %s</button></p>\n"
        "</form>\n",
        method, label, label);
}

static void print_forms(void) {
    CGI_html_out("<h1>Echo form</h1>\n<div style=\"display: flex; gap: 4em\">\n");
    print_form("get", "GET");
    print_form("post", "POST");
    CGI_html_out("</div>\n");
}

/* Writes markup as it is. CGI_html_out() hands its text on to the server at
 * once, which costs a system call each time; CGI_write() and
 * CGI_print_html_escaped() gather the answer in the library's buffer, so a
 * page of a thousand fields goes out in a few writes. */
static void put(const char *markup) { CGI_write(markup, strlen(markup)); }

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
    CGI_html_out("<p><a href=\"form.cgi\">Back to the forms</a></p>\n");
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
    CGI_html_out("%s", charset);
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
