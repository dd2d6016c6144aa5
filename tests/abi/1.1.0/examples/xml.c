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

/* A refused request gets the status that CGI_http_status() gives its code
 * (a 405 with the methods this program takes) and a document that names the
 * code and the library's text for it. The library's texts are plain ASCII
 * words, safe in XML as they are. */
static void print_refusal(int result) {
    int status = CGI_http_status(result);
    CGI_status_RFC(status);
    if (result == CGI_ERR_METHOD) CGI_header_RFC("Allow", "GET, HEAD, POST");
    CGI_xml_setup();
    CGI_html_out(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<error status=\"%d\" code=\"%d\">%s</error>\n",
        status, result, CGI_strerror(result));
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
