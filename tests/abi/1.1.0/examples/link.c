/* Builds a link with CGI_encode(): the name and comment typed into this
 * page's form become the query of a link to the echo form, which shows them
 * again when the link is followed. */
#include <plaincgi.h>
#include <stdlib.h>

static const char charset[] = "<meta charset=\"utf-8\">\n";

/* A refused request gets the status that CGI_http_status() gives its code
 * (a 405 with the methods this program takes) and a page that names the
 * code and the library's text for it. */
static void print_refusal(int result) {
    CGI_status(CGI_http_status(result));
    if (result == CGI_ERR_METHOD) CGI_header("Allow", "GET, HEAD, POST");
    CGI_html_setup("No link");
    CGI_html_out("%s<h1>No link</h1>\n<p>This request could not be answered (code %d: %s).</p>\n",
                 charset, result, CGI_strerror(result));
    CGI_html_close();
}

static void print_form(void) {
    CGI_html_out(
        "%s<h1>Link builder</h1>\n"
        "<form method=\"get\" action=\"link.cgi\">\n"
        "<p><label>Name<br><input name=\"name\" size=\"40\"></label></p>\n"
        "<p><label>Comment<br><textarea name=\"comment\" rows=\"4\" cols=\"40\"></textarea>"
        "</label></p>\n"
        "<p><button type=\"submit\">Build the link</button></p>\n"
        "</form>\n",
        charset);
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
    /* The encoded texts are safe in an attribute as they are; the '&' between
     * the fields is written as "&amp;" there, as HTML wants it. */
    CGI_html_out(
        "%s<h1>Your link</h1>\n"
        "<p><a id=\"echo\" href=\"form.cgi?name=%s&amp;comment=%s\">"
        "form.cgi?name=%s&amp;comment=%s</a></p>\n"
        "<p><a href=\"link.cgi\">Build another</a></p>\n",
        charset, name, comment, name, comment);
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
