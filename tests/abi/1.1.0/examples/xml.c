/* Answers with an XML document that lists the decoded fields, as a small
 * web service would. The library's XML header ends its lines in CR LF, so
 * this program's own header lines do too.
 *
 * Names and values are written through CGI_print_html_escaped(), whose
 * entities are XML's as well; a line feed in a value comes out as an empty
 * <br/> element. The bytes are passed on as they came, which suits clients
 * that send UTF-8, as browsers do for a UTF-8 page. */
#include <plaincgi.h>
#include <string.h>

static void print_refusal(int result) {
    const char *status = "500 Internal Server Error";
    const char *reason = "The server ran out of memory.";
    if (result == CGI_ERR_METHOD) {
        status = "405 Method Not Allowed";
        reason = "Only GET, HEAD and POST requests are accepted.";
    } else if (result == CGI_ERR_LENGTH) {
        status = "400 Bad Request";
        reason = "A POST request needs a form in its body.";
    } else if (result == CGI_ERR_TOO_LARGE) {
        status = "413 Content Too Large";
        reason = "The form is larger than this page takes.";
    }
    CGI_html_out("Status: %s\r\n%s", status,
                 result == CGI_ERR_METHOD ? "Allow: GET, HEAD, POST\r\n" : "");
    CGI_xml_setup();
    /* The library's texts are plain ASCII words, safe in an attribute. */
    CGI_html_out(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<error status=\"%.3s\" code=\"%d\" text=\"%s\">%s</error>\n",
        status, result, CGI_strerror(result), reason);
}

/* Writes markup as it is, into the library's buffer: unlike CGI_html_out(),
 * which hands its text on at once, it costs no system call of its own. */
static void put(const char *markup) { CGI_write(markup, strlen(markup)); }

static void print_fields(void) {
    int count = CGI_number_of_parameters();
    int i;
    CGI_html_out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fields count=\"%d\">\n", count);
    for (i = 0; i < count; ++i) {
        char *name;
        char *value;
        CGI_get_name_value_pair(i, &name, &value);
        put("<field><name>");
        CGI_print_html_escaped(name);
        put("</name>");
        /* A field without '=' has no value element at all, which tells it
         * apart from a field with an empty value. */
        if (value != NULL) {
            put("<value>");
            CGI_print_html_escaped(value);
            put("</value>");
        }
        put("</field>\n");
    }
    put("</fields>\n");
}

static void answer(void) {
    /* CGI_save_form() reads a HEAD as a GET. */
    int result = CGI_save_form();
    if (result != CGI_OK) {
        print_refusal(result);
    } else {
        CGI_xml_setup();
        print_fields();
    }
    CGI_cleanup();
}

/* One request as CGI; one after another as a FastCGI responder linked with
 * libplaincgi-fcgi. */
int main(void) {
    while (CGI_accept()) answer();
    return 0;
}
