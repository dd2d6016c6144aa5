/* Answers in plain text with a Content-length header: a count line, then one
 * "name: value" line for each decoded field. The length has to be known
 * before the header goes out, so the body is formed in memory first. A field
 * "crlf" with a value (crlf=1) asks for header lines that end in CR LF
 * instead of LF. */
#include <limits.h>
#include <plaincgi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Copies `text` to `body` + `at` unless `body` is null, and returns the
 * position after it, so that one function both measures and fills the body. */
static size_t put(char *body, size_t at, const char *text) {
    size_t length = strlen(text);
    if (body != NULL) memcpy(body + at, text, length);
    return at + length;
}

static size_t form_body(char *body) {
    char count_line[32];
    int count = CGI_number_of_parameters();
    size_t at;
    int i;
    snprintf(count_line, sizeof count_line, "%d field%s\n", count, count == 1 ? "" : "s");
    at = put(body, 0, count_line);
    for (i = 0; i < count; ++i) {
        char *name;
        char *value;
        CGI_get_name_value_pair(i, &name, &value);
        at = put(body, at, name);
        if (value != NULL) {
            at = put(body, at, ": ");
            at = put(body, at, value);
            at = put(body, at, "\n");
        } else {
            at = put(body, at, " (no value)\n");
        }
    }
    return at;
}

/* The library reads no body when the URL carries a query: the query wins.
 * Apache's mod_cgid hands the body to the program through a socket, and a
 * program that ends with bytes of it unread may have its answer cut off by a
 * connection reset, so such a body is read and dropped. It is read before
 * the answer is written: a server that writes the whole body before it reads
 * the answer would otherwise wait on the program while it waits on the
 * server. */
static void discard_unread_body(void) {
    const char *method = CGI_get_env("REQUEST_METHOD");
    const char *query = CGI_get_env("QUERY_STRING");
    const char *length = CGI_get_env("CONTENT_LENGTH");
    char scrap[4096];
    long left;
    if (method == NULL || strcmp(method, "POST") != 0 || query == NULL || query[0] == '\0' ||
        length == NULL)
        return;
    left = strtol(length, NULL, 10);
    while (left > 0) {
        size_t want = left < (long)sizeof scrap ? (size_t)left : sizeof scrap;
        size_t got = CGI_read(scrap, want);
        if (got == 0) break;
        left -= (long)got;
    }
}

/* A refused request still gets a plain-text answer with its length. The
 * Status line is an ordinary CGI header, so it goes out before the library's
 * header block, which ends the headers. */
static void print_refusal(int result) {
    const char *text = "The server ran out of memory.\n";
    if (result == CGI_ERR_METHOD) {
        CGI_html_out("Status: 405 Method Not Allowed\nAllow: GET, POST\n");
        text = "Only GET and POST requests are accepted.\n";
    } else if (result == CGI_ERR_LENGTH) {
        CGI_html_out("Status: 400 Bad Request\n");
        text = "A POST request needs a form in its body.\n";
    } else {
        CGI_html_out("Status: 500 Internal Server Error\n");
    }
    CGI_content_length_setup((int)strlen(text));
    CGI_html_out("%s", text);
}

static void answer(void) {
    int result = CGI_save_env();
    size_t length;
    char *body;
    discard_unread_body();
    if (result != CGI_OK) {
        print_refusal(result);
        CGI_cleanup();
        return;
    }
    length = form_body(NULL);
    body = length <= INT_MAX ? malloc(length) : NULL;
    if (body == NULL) {
        print_refusal(CGI_ERR_NOMEM);
        CGI_cleanup();
        return;
    }
    form_body(body);
    if (CGI_get_value("crlf") != NULL)
        CGI_content_length_setup_RFC((int)length);
    else
        CGI_content_length_setup((int)length);
    CGI_write(body, length);
    free(body);
    CGI_cleanup();
}

/* One request as CGI; one after another as a FastCGI responder linked with
 * libplaincgi-fcgi. */
int main(void) {
    while (CGI_accept()) answer();
    return 0;
}
