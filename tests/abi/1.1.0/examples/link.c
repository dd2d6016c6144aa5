/* Builds a link with CGI_encode(): the name and comment typed into this
 * page's form become the query of a link to the echo form, which shows them
 * again when the link is followed. */
#include <plaincgi.h>
#include <stdlib.h>

static const char charset[] = "<meta charset=\"utf-8\">\n";

static void print_refusal(int result) {
    if (result == CGI_ERR_METHOD)
        CGI_html_out("Status: 405 Method Not Allowed\nAllow: GET, HEAD, POST\n");
    else if (result == CGI_ERR_LENGTH)
        CGI_html_out("Status: 400 Bad Request\n");
    else if (result == CGI_ERR_TOO_LARGE)
        CGI_html_out("Status: 413 Content Too Large\n");
    else
        CGI_html_out("Status: 500 Internal Server Error\n");
    CGI_html_setup("No link");
    CGI_html_out("%s<h1>No link</h1>\n<p>This request could not be answered (code %d: %s).</p>\n",
                 charset, result, CGI_strerror(result));
    CGI_html_close();
}

static void print_form(void) {
    CGI_html_out(
        "<h1>Link builder</h1>\n"
        "<form method=\"get\" action=\"link.cgi\">\n"
        "<p><label>Name<br><input name=\"name\" size=\"40\"></label></p>\n"
        "<p><label>Comment<br><textarea name=\"comment\" rows=\"4\" cols=\"40\"></textarea>"
        "</label></p>\n"
        "<p><button type=\"submit\">Build the link</button></p>\n"
        "</form>\n");
}

/* An absent field is encoded as an empty text: CGI_encode() wants one. */
static char *encode_field(const char *name) {
    const char *value = CGI_get_value(name);
    return CGI_encode(value != NULL ? value : "");
}

/* Encodes both fields before anything is written, so that running out of
 * memory can still be answered with a status of its own. */
static int print_link(void) {
    char *name = encode_field("name");
    char *comment = encode_field("comment");
    if (name == NULL || comment == NULL) {
        free(name);
        free(comment);
        return CGI_ERR_NOMEM;
    }
    CGI_html_setup("Link builder");
    CGI_html_out("%s<h1>Your link</h1>\n<p><a id=\"echo\" href=\"", charset);
    /* The encoded texts are safe in an attribute as they are; the '&' between
     * the fields is written as "&amp;" there, as HTML wants it. */
    CGI_html_out("form.cgi?name=%s&amp;comment=%s\">", name, comment);
    CGI_html_out("form.cgi?name=%s&amp;comment=%s</a></p>\n", name, comment);
    CGI_html_out("<p><a href=\"link.cgi\">Build another</a></p>\n");
    CGI_html_close();
    free(name);
    free(comment);
    return CGI_OK;
}

static void answer(void) {
    /* CGI_save_form() reads a HEAD as a GET. */
    int result = CGI_save_form();
    if (result == CGI_OK && CGI_number_of_parameters() == 0) {
        CGI_html_setup("Link builder");
        CGI_html_out("%s", charset);
        print_form();
        CGI_html_close();
    } else if (result == CGI_OK) {
        result = print_link();
    }
    if (result != CGI_OK) print_refusal(result);
    CGI_cleanup();
}

/* One request as CGI; one after another as a FastCGI responder linked with
 * libplaincgi-fcgi. */
int main(void) {
    while (CGI_accept()) answer();
    return 0;
}
