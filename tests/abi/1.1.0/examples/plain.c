/* Answers in plain text with a Content-Length header: a count line, then one
 * "name: value" line for each decoded field. The length has to be known
 * before the header goes out, so the body is formed in memory first. A field
 * "crlf" with a value (crlf=1) asks for header lines that end in CR LF
 * instead of LF. The values are the client's bytes, UTF-8 from a browser,
 * so the type names its character set. */
#include <limits.h>
#include <plaincgi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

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

/* Whether the Content-Type `type` is the media type `form`, in any case,
 * with or without parameters. */
static int is_type(const char *type, const char *form) {
    size_t length = strlen(form);
    while (*type == ' ' || *type == '\t') ++type;
    if (strncasecmp(type, form, length) != 0) return 0;
    for (type += length; *type == ' ' || *type == '\t'; ++type) {
    }
    return *type == '\0' || *type == ';';
}

/* CGI_save_form() reads the body of a form (urlencoded or multipart) and
 * leaves any other body unread: JSON, plain text, or a body without a type.
 * Apache's mod_cgid hands the body to the program through a socket, and a
 * program that ends with bytes of it unread may have its answer cut off by a
 * connection reset, so such a body is read and dropped. It is read before
 * the answer is written: a server that writes the whole body before it reads
 * the answer would otherwise wait on the program while it waits on the
 * server. */
static void discard_unread_body(void) {
    const char *method = CGI_get_env("REQUEST_METHOD");
    const char *type = CGI_get_env("CONTENT_TYPE");
    const char *length = CGI_get_env("CONTENT_LENGTH");
    char scrap[4096];
    long left;
    if (method == NULL || strcmp(method, "POST") != 0 || length == NULL ||
        (type != NULL && (is_type(type, "application/x-www-form-urlencoded") ||
                          is_type(type, "multipart/form-data"))))
        return;
    left = strtol(length, NULL, 10);
    while (left > 0) {
        size_t want = left < (long)sizeof scrap ? (size_t)left : sizeof scrap;
        size_t got = CGI_read(scrap, want);
        if (got == 0) break;
        left -= (long)got;
    }
}

/* The header block, written through CGI_header(): the library's own
 * text/plain emitters name no character set. The empty line ends it; with
 * `crlf`, every line ends in CR LF. */
static void print_header(size_t length, int crlf) {
    char digits[24];
    int (*header)(const char *, const char *) = crlf ? CGI_header_RFC : CGI_header;
    snprintf(digits, sizeof digits, "%lu", (unsigned long)length);
    header("Content-Type", "text/plain; charset=utf-8");
    header("Content-Length", digits);
    CGI_write(crlf ? "\r\n" : "\n", crlf ? 2 : 1);
}

/* A refused request still gets a plain-text answer with its length, and the
 * status that CGI_http_status() gives its code (a 405 with the methods this
 * program takes). The text is the library's for the code, which says which
 * limit a request too large went over. */
static void print_refusal(int result) {
    char text[80];
    CGI_status(CGI_http_status(result));
    if (result == CGI_ERR_METHOD) CGI_header("Allow", "GET, HEAD, POST");
    snprintf(text, sizeof text, "refused %d: %s\n", result, CGI_strerror(result));
    print_header(strlen(text), 0);
    CGI_write(text, strlen(text));
}

static void answer(void) {
    int result;
    size_t length;
    char *body;
    /* Machine clients post up to 100,000 fields here (the default is 1000);
     * the text limit stays at its default, 2 MiB. CGI_save_form() reads a
     * HEAD as a GET. */
    CGI_set_limit(CGI_LIMIT_FIELDS, 100000);
    result = CGI_save_form();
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
    print_header(length, CGI_get_value("crlf") != NULL);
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
