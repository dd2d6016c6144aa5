/* A form that posts to itself and echoes every field it receives, escaped.
 * Send a field named "debug" to add the CGI environment and the decoded
 * pairs below the echo. */
#include <plaincgi.h>
#include <stdio.h>

/* A code that matches none of the tests keeps the general reason and a 400; only CGI_ERR_NOMEM
   turns the status into a 500. */
static void print_error_page(int result) {
    const char *reason = "The request could not be read.";
    if (result == CGI_ERR_METHOD) reason = "Only GET and POST requests are accepted.";
    if (result == CGI_ERR_LENGTH) reason = "A POST request needs a body of the declared length.";
    if (result == CGI_ERR_NOMEM) reason = "The server ran out of memory.";
    /* The status is a CGI header, so it has to go out before CGI_html_setup() starts the page. */
    printf("Status: %s\n",
           result == CGI_ERR_NOMEM ? "500 Internal Server Error" : "400 Bad Request");
    CGI_html_setup("Request refused");
    /* The reason is one of the literals above, so it needs no escaping; text from the request
       would. */
    CGI_html_out("<h1>Request refused</h1>\n<p>%s</p>\n", reason);
    CGI_html_close();
}

static void print_forms(void) {
    CGI_html_out(
        "<h1>Echo form</h1>\n"
        "<form method=\"post\" action=\"\">\n"
        "<p><label>Name <input name=\"name\"></label></p>\n"
        "<p><label>Comment <textarea name=\"comment\"></textarea></label></p>\n"
        "<p><label><input type=\"checkbox\" name=\"debug\" value=\"1\"> debug"
        "</label></p>\n"
        "<p><button type=\"submit\">Send</button></p>\n"
        "</form>\n");
}

/* Names and values come from the request, so both go through CGI_print_html_escaped(). With no
   fields the heading reads "0 fields received" and the list stays empty. */
static void print_fields(void) {
    int count = CGI_number_of_parameters();
    int i;
    CGI_html_out("<h2>%d field%s received</h2>\n<ul>\n", count, count == 1 ? "" : "s");
    for (i = 0; i < count; ++i) {
        char *name;
        char *value;
        CGI_get_name_value_pair(i, &name, &value);
        CGI_html_out("<li><b>");
        CGI_print_html_escaped(name);
        CGI_html_out("</b> = ");
        /* A null value is told apart from an empty string, which prints nothing after the equals
           sign. */
        if (value != NULL)
            CGI_print_html_escaped(value);
        else
            CGI_html_out("<i>(no value)</i>");
        CGI_html_out("</li>\n");
    }
    CGI_html_out("</ul>\n");
}

int main(void) {
    int result = CGI_save_env();
    if (result != CGI_OK) {
        print_error_page(result);
        CGI_cleanup();
        return 0;
    }
    CGI_html_setup("Echo form");
    print_forms();
    print_fields();
    /* Only presence counts: debug=0 turns the dump on as well. */
    if (CGI_get_value("debug") != NULL) {
        CGI_print_env();
        CGI_print_namval();
    }
    CGI_html_close();
    CGI_cleanup();
    return 0;
}
