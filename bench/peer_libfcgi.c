/* A form echo written by hand on libfcgi, as users write one without a form
 * library: the throughput benchmark's (scripts/throughput.sh) "hand-written
 * libfcgi" contestant. It answers with every field of the query (GET) or the
 * urlencoded body (POST), decoded and HTML-escaped, in a page of the same
 * shape as the form example's. */
#include <fcgiapp.h>
#include <stdlib.h>
#include <string.h>

/* Returns the digit's value, or -1 for a character that is not hexadecimal, which decode uses as
   its validity test. */
static int hex(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Decodes [begin, end) in place and returns the decoded length. */
static size_t decode(char *begin, const char *end) {
    /* Each step reads one or three bytes and writes one, so out never overtakes in and unread
       input stays intact. */
    char *out = begin;
    const char *in = begin;
    while (in < end) {
        /* An escape needs two hex digits before end: "%41" becomes 4 * 16 + 1 = 65, while "%4" or
           "%zz" is copied as it stands. */
        if (*in == '+') {
            *out++ = ' ';
            ++in;
        } else if (*in == '%' && end - in >= 3 && hex(in[1]) >= 0 && hex(in[2]) >= 0) {
            *out++ = (char)(hex(in[1]) * 16 + hex(in[2]));
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    return (size_t)(out - begin);
}

static void put_escaped(const char *text, size_t length, FCGX_Stream *out) {
    /* Marks the start of the bytes not yet written, so plain stretches go out in one call: "a<b"
       is written as "a", "&lt;" and "b". */
    size_t run = 0, i;
    for (i = 0; i < length; ++i) {
        const char *entity = NULL;
        switch (text[i]) {
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '&': entity = "&amp;"; break;
            case '"': entity = "&quot;"; break;
            case '\'': entity = "&#x27;"; break;
            default: continue;
        }
        FCGX_PutStr(text + run, (int)(i - run), out);
        FCGX_PutS(entity, out);
        run = i + 1;
    }
    FCGX_PutStr(text + run, (int)(length - run), out);
}

static void echo(char *form, size_t length, FCGX_Stream *out) {
    char *cursor = form, *end = form + length;
    FCGX_PutS("<dl>\n", out);
    while (cursor < end) {
        /* Fields are split before they are decoded, so a %26 inside a value doesn't end it. */
        char *field_end = memchr(cursor, '&', (size_t)(end - cursor));
        char *equals;
        if (field_end == NULL) field_end = end;
        equals = memchr(cursor, '=', (size_t)(field_end - cursor));
        FCGX_PutS("<dt>", out);
        /* Decoding the name writes only before the '=', which leaves the value untouched for its
           own decoding. */
        put_escaped(cursor, decode(cursor, equals ? equals : field_end), out);
        FCGX_PutS("</dt>\n<dd>", out);
        /* A field without '=' gets an empty description. */
        if (equals) put_escaped(equals + 1, decode(equals + 1, field_end), out);
        FCGX_PutS("</dd>\n", out);
        cursor = field_end + 1;
    }
    FCGX_PutS("</dl>\n", out);
}

int main(void) {
    FCGX_Request request;
    FCGX_Init();
    /* Descriptor 0 is the listening socket that a FastCGI process inherits; the library must be
       initialised first. */
    FCGX_InitRequest(&request, 0, 0);
    while (FCGX_Accept_r(&request) >= 0) {
        const char *method = FCGX_GetParam("REQUEST_METHOD", request.envp);
        const char *query = FCGX_GetParam("QUERY_STRING", request.envp);
        const char *length_text = FCGX_GetParam("CONTENT_LENGTH", request.envp);
        char *form = NULL;
        size_t length = 0;
        /* A POST without CONTENT_LENGTH takes the query branch instead. */
        if (method != NULL && strcmp(method, "POST") == 0 && length_text != NULL) {
            long wanted = strtol(length_text, NULL, 10);
            /* With a length of zero or less, or a failed allocation, form stays null and the page
               has no list. Otherwise length becomes the count of bytes actually read, so a short
               body is echoed as far as it came. */
            if (wanted > 0 && (form = malloc((size_t)wanted)) != NULL)
                length = (size_t)FCGX_GetStr(form, (int)wanted, request.in);
        } else if (query != NULL) {
            length = strlen(query);
            /* The extra byte keeps the allocation above zero for an empty query; no terminator is
               copied, as echo works by length. */
            form = malloc(length + 1);
            if (form != NULL) memcpy(form, query, length);
        }
        FCGX_PutS("Content-type: text/html\n\n<html><head><title>Echo form</title></head>"
                  "<body bgcolor=#ffffff><meta charset=\"utf-8\">\n<h1>Echo</h1>\n",
                  request.out);
        if (form != NULL) echo(form, length, request.out);
        FCGX_PutS("</body></html>\n", request.out);
        /* The buffer belongs to this one request, and freeing null is harmless. */
        free(form);
        FCGX_Finish_r(&request);
    }
    return 0;
}
