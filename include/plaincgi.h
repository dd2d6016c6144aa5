/* plaincgi - form data parsing and response output for CGI programs.
 *
 * One process serves one request: call CGI_save_env() (optionally after
 * CGI_set_query()), write a header with one of the *_setup() emitters, look
 * values up, write the page, and finish with CGI_cleanup(). A program that
 * wraps that in `while (CGI_accept())` also runs as a FastCGI responder when
 * linked with libplaincgi-fcgi instead of libplaincgi.
 *
 * Every text returned by a lookup belongs to the library and stays valid
 * until CGI_cleanup(). Only the result of CGI_encode() belongs to the caller,
 * who releases it with free().
 *
 * Reference: plaincgi(3), and a page per family of functions, reached by any
 * of its names (man 3 CGI_get_value).
 */
#ifndef PLAINCGI_H
#define PLAINCGI_H

#include <stddef.h>
#include <stdint.h>

#define PLAINCGI_VERSION_MAJOR 1
#define PLAINCGI_VERSION_MINOR 2
#define PLAINCGI_VERSION_PATCH 0
#define PLAINCGI_VERSION "1.2.0"
/* Comparable version number: 10000 * major + 100 * minor + patch. */
#define PLAINCGI_VERSION_NUMBER \
    (PLAINCGI_VERSION_MAJOR * 10000 + PLAINCGI_VERSION_MINOR * 100 + PLAINCGI_VERSION_PATCH)

/* Symbols are visible only while the library itself is being built; a
 * consumer sees plain declarations, which suits shared and static linking. */
#if defined(PLAINCGI_BUILDING_LIBRARY) && defined(__GNUC__)
#define PLAINCGI_API __attribute__((visibility("default")))
#else
#define PLAINCGI_API
#endif

#if defined(__GNUC__)
#define PLAINCGI_PRINTF(format_index, first_arg) \
    __attribute__((format(printf, format_index, first_arg)))
#else
#define PLAINCGI_PRINTF(format_index, first_arg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of CGI_save_env() and CGI_split_namval(). */
#define CGI_OK 0         /* success, also when there was nothing to parse   */
#define CGI_ERR_METHOD 4 /* no request method, or neither "GET" nor "POST"  */
#define CGI_ERR_LENGTH                                                     \
    7                   /* POST without a usable CONTENT_LENGTH, or a body \
                           shorter than it                                 */
#define CGI_ERR_EMPTY 8 /* the text to split is empty or null              */
#define CGI_ERR_NOMEM 9 /* an allocation failed; nothing was kept          */
/* Result codes added in 1.1 by CGI_save_form() and the file functions. */
#define CGI_ERR_TOO_LARGE 10 /* a limit of CGI_set_limit() was exceeded (413)  */
#define CGI_ERR_MALFORMED 11 /* a multipart body that does not parse (400)     */
#define CGI_ERR_STORE 12     /* an uploaded file could not be stored (500)     */
/* Result of the header emitters (1.1): refused, nothing written, because the
 * header would be unsafe or invalid: a name that is not an HTTP token, a
 * control byte in a value, a byte a cookie may not hold, a status outside
 * 100-599, or a null where text is needed. */
#define CGI_ERR_HEADER 13
/* Result codes of the origin check and the typed field readers (1.1). */
#define CGI_ERR_ORIGIN 14  /* a cross-origin request that may change state (403) */
#define CGI_ERR_MISSING 15 /* no such field                                  */
#define CGI_ERR_INVALID 16 /* a field whose value is not what was asked for  */
/* An upload larger than the free space of the upload folder, or one that
 * filled it or the user's quota (507). */
#define CGI_ERR_NO_SPACE 17

/* One decoded form field. */
typedef struct CGI_namval {
    uint32_t reserved; /* never set or read by the library; zero in the table */
    char *name;        /* decoded name, never null in a filled entry         */
    char *value;       /* decoded value, or null when the field had no '='   */
} CGI_namval;

/* The current request's table: CGI_number_of_parameters() entries, or null. */
PLAINCGI_API extern CGI_namval *cgidata;

/* Request intake and the parameter table. */

/* Parses the request (injected query, QUERY_STRING, or POST body on standard
 * input) into the table. Returns CGI_OK, CGI_ERR_METHOD, CGI_ERR_LENGTH or
 * CGI_ERR_NOMEM. Does not release an earlier table: call CGI_cleanup() first. */
PLAINCGI_API int CGI_save_env(void);
/* Makes the next CGI_save_env() parse `query` as a GET query. The text stays
 * the caller's and must live until CGI_save_env(); null clears an injection. */
PLAINCGI_API void CGI_set_query(const char *query);
/* The text that was parsed, exactly as received (library-owned), or null. */
PLAINCGI_API char *CGI_get_query(void);
/* Number of entries in the table; 0 when there is none. */
PLAINCGI_API int CGI_number_of_parameters(void);
/* Stores entry `index`'s name and value (library-owned; the value may be
 * null) through the two pointers (non-null), or null in both when out of
 * range. */
PLAINCGI_API void CGI_get_name_value_pair(int index, char **name, char **value);
/* Value of the first entry named exactly `name` (library-owned), or null when
 * there is none, when it had no '=', or when `name` is null. */
PLAINCGI_API char *CGI_get_value(const char *name);
/* Flushes standard output, frees the table and the parsed text, closes the
 * uploaded files, and forgets the remembered method, query and settings.
 * Safe to call repeatedly. */
PLAINCGI_API void CGI_cleanup(void);

/* Splits `text` (never modified) into `count` caller-supplied entries with
 * freshly allocated, decoded names and values, which the caller frees;
 * entries beyond the text's fields are set null. Returns CGI_OK,
 * CGI_ERR_EMPTY for a null or empty text, or CGI_ERR_NOMEM (then every entry
 * is left null and nothing needs freeing). */
PLAINCGI_API int CGI_split_namval(const char *text, CGI_namval *entries, int count);

/* File uploads (since 1.1). */

/* One uploaded file. Its texts belong to the library until CGI_cleanup(). */
typedef struct CGI_file {
    const char *name;     /* the form field's name                              */
    const char *filename; /* the client's file name, last component only,
                             never "." or ".."; "" when none               */
    const char *type;     /* the part's Content-Type, "text/plain" when absent */
    uint64_t size;        /* bytes stored                                       */
    int fd;               /* close-on-exec, at offset 0 on return; read-only
                             where /proc is mounted, else read-write        */
} CGI_file;

/* The limits of CGI_set_limit(). */
#define CGI_LIMIT_BODY 0   /* the whole body, checked against CONTENT_LENGTH  */
#define CGI_LIMIT_FILE 1   /* each file's size                                */
#define CGI_LIMIT_FIELD 2  /* each text field's value                         */
#define CGI_LIMIT_PARTS 3  /* parts in the body                               */
#define CGI_LIMIT_HEADER 4 /* one part's header block, at most 65,000 bytes   */
#define CGI_LIMIT_FILES 5  /* file parts in the body                          */
#define CGI_LIMIT_TEXT 6   /* the table's text in total, names and values     */
#define CGI_LIMIT_FIELDS 7 /* the table's fields, the query's among them      */
#define CGI_LIMIT_DEPTH 8  /* nesting of a JSON body's arrays and objects (1.2) */
#define CGI_LIMIT_VALUES 9 /* values in a JSON body (1.2)                     */

/* Takes the request within the limits of CGI_set_limit(): a GET, a HEAD or
 * an injected query as CGI_save_env() takes a GET; for a POST, the query's
 * fields, then the body's when CONTENT_TYPE is
 * application/x-www-form-urlencoded or multipart/form-data (each file part
 * stored in an unnamed file); a body of type application/json or
 * application/<anything>+json becomes the JSON document of CGI_json_type();
 * any other body, or one without a type, is left unread for CGI_read().
 * CGI_get_query() gives the query. Returns
 * CGI_OK, CGI_ERR_METHOD, CGI_ERR_LENGTH, CGI_ERR_NOMEM, CGI_ERR_TOO_LARGE,
 * CGI_ERR_MALFORMED, CGI_ERR_STORE or CGI_ERR_NO_SPACE; after a refusal
 * nothing of the request is kept. */
PLAINCGI_API int CGI_save_form(void);
/* The CGI_LIMIT_* that made CGI_save_form() return CGI_ERR_TOO_LARGE, or -1
 * (none since CGI_cleanup()). */
PLAINCGI_API int CGI_exceeded_limit(void);
/* Sets a limit for the next CGI_save_form() until CGI_cleanup(); 0 restores
 * the default; an unknown limit is ignored. */
PLAINCGI_API void CGI_set_limit(int limit, uint64_t value);
/* Makes the next CGI_save_form() store files in `dir` (the caller's text,
 * which must live until then); null restores $TMPDIR, else /tmp. */
PLAINCGI_API void CGI_set_upload_dir(const char *dir);
/* Number of uploaded files; 0 when there are none. */
PLAINCGI_API int CGI_number_of_files(void);
/* File `index` in body order (library-owned), or null when out of range. */
PLAINCGI_API const CGI_file *CGI_get_file(int index);
/* The first file of the field `name` (library-owned), or null when there is
 * none or `name` is null. */
PLAINCGI_API const CGI_file *CGI_find_file(const char *name);
/* Gives the uploaded `file` (a record of this request, null refused) the
 * new name `path` (mode 0600; never replaces a file). Returns CGI_OK, or
 * CGI_ERR_STORE with errno set and no file at `path`. */
PLAINCGI_API int CGI_keep_file(const CGI_file *file, const char *path);

/* The HTTP status that answers result code `code`: 200 for CGI_OK, 405, 400,
 * 413, 403, 503, 507 or 500 for a refusal (see CGI_http_status(3)); 500 for
 * a number that is no code. */
PLAINCGI_API int CGI_http_status(int code);
/* A short constant English text (library-owned) for result code `code`;
 * for CGI_ERR_TOO_LARGE, the limit that refused, if one did; a fixed text
 * for a number that is no code. */
PLAINCGI_API const char *CGI_strerror(int code);

/* Text codecs. */

/* URL-decodes `text` in place ('+' to space, "%XX" to a byte); null is a
 * no-op. */
PLAINCGI_API void CGI_decode(char *text);
/* Returns a new URL-encoded copy of `text` (non-null) that the caller frees
 * with free(), or null when memory runs out. */
PLAINCGI_API char *CGI_encode(const char *text);
/* Lower-cases `text` (non-null) in place by the current locale. */
PLAINCGI_API void CGI_tolower(char *text);

/* Response headers and page frame; each flushes standard output. After a
 * Content-Type written with CGI_header() (any case), the setups here, the
 * JSON ones and CGI_redirect() write no Content-type line of their own, only
 * the rest of their block. */

/* "Content-type: text/html" header (LF line ends) and the page's opening with
 * `title` written unescaped; a null title is an empty one. */
PLAINCGI_API void CGI_html_setup(const char *title);
/* As CGI_html_setup(), with CR LF header line ends. */
PLAINCGI_API void CGI_html_setup_RFC(const char *title);
/* "Content-type: text/plain" header, LF line ends. */
PLAINCGI_API void CGI_plain_setup(void);
/* "Content-type: text/plain" header, CR LF line ends. */
PLAINCGI_API void CGI_plain_setup_RFC(void);
/* "Content-type: text/xml" header, CR LF line ends. */
PLAINCGI_API void CGI_xml_setup(void);
/* text/plain header with "Content-length: `length`", LF line ends. */
PLAINCGI_API void CGI_content_length_setup(int length);
/* text/plain header with "Content-length: `length`", CR LF line ends. */
PLAINCGI_API void CGI_content_length_setup_RFC(int length);
/* Closes the page body and the page. */
PLAINCGI_API void CGI_html_close(void);
/* printf-style output; the format (non-null) is written as given, not
 * escaped. */
PLAINCGI_API void CGI_html_out(const char *format, ...) PLAINCGI_PRINTF(1, 2);

/* Escaped text and diagnostic dumps. */

/* Writes `text` HTML-escaped (safe in element text and quoted attribute
 * values), line feeds as "<br/>"; null writes nothing. Does not flush. */
PLAINCGI_API void CGI_print_html_escaped(const char *text);
/* Writes the request's CGI environment variables, escaped, and flushes. */
PLAINCGI_API void CGI_print_env(void);
/* Writes every decoded pair of the table, escaped, and flushes. */
PLAINCGI_API void CGI_print_namval(void);

/* Cookies of the request (1.1). Once an intake has accepted the request,
 * the first of these takes its HTTP_COOKIE header into a table of its own,
 * with values exactly as sent (not percent-decoded; one pair of surrounding
 * double quotes removed); a pair without '=' has the empty name. A refused
 * request has none. CGI_cleanup() releases the table. */

/* Number of cookies the request sent; 0 when there is none, or when the
 * header is over 128 KiB or holds more than 1000 cookies. */
PLAINCGI_API int CGI_number_of_cookies(void);
/* Cookie `index` (library-owned, name and value never null), or null when
 * out of range. */
PLAINCGI_API const CGI_namval *CGI_get_cookie(int index);
/* Value of the first cookie named exactly `name` (library-owned), or null
 * when there is none or `name` is null. */
PLAINCGI_API const char *CGI_find_cookie(const char *name);

/* Response headers (1.1), written before a Content-type emitter, which ends
 * the header block. Each checks everything first: it returns CGI_OK, or
 * CGI_ERR_HEADER having written nothing. They do not flush (the emitter or
 * CGI_cleanup() that follows does); the _RFC forms end lines with CR LF. */

/* "Status: `code` <reason phrase>" for a code in 100-599. */
PLAINCGI_API int CGI_status(int code);
PLAINCGI_API int CGI_status_RFC(int code);
/* "`name`: `value`"; the name must be an HTTP token, the value (non-null)
 * may hold no control byte but tab. A Content-Type (any case) replaces the
 * setup's own; a second one for the answer is refused. */
PLAINCGI_API int CGI_header(const char *name, const char *value);
PLAINCGI_API int CGI_header_RFC(const char *name, const char *value);

/* Attributes of a cookie to set; all zero (or a null pointer) gives the safe
 * defaults: Path=/, HttpOnly, SameSite=Lax, host-only, for the session. */
#define CGI_SAME_SITE_LAX 0
#define CGI_SAME_SITE_STRICT 1
#define CGI_SAME_SITE_NONE 2 /* written with Secure, which browsers demand */
typedef struct CGI_cookie {
    long max_age;       /* > 0: Max-Age in seconds (at most 400 days are
                           written, as browsers keep no more); 0: none, the
                           cookie ends with the session; < 0: refused */
    const char *path;   /* null: "/" */
    const char *domain; /* null: no Domain, the cookie stays with the host */
    int secure;         /* nonzero: Secure (sent over HTTPS only) */
    int script_visible; /* nonzero: no HttpOnly, scripts may read it */
    int same_site;      /* one of CGI_SAME_SITE_*; anything else refused */
} CGI_cookie;

/* "Set-Cookie: `name`=`value`" and the attributes (`cookie` may be
 * null). The name must be a token, the value (non-null, may be empty) RFC
 * 6265 cookie octets, path and domain printable ASCII without ';'. */
PLAINCGI_API int CGI_set_cookie(const char *name, const char *value, const CGI_cookie *cookie);
PLAINCGI_API int CGI_set_cookie_RFC(const char *name, const char *value, const CGI_cookie *cookie);
/* A Set-Cookie that makes the browser drop cookie `name`: empty value,
 * Max-Age=0, and the path, domain and flags of `cookie` (may be null),
 * which must match those the cookie was set with. */
PLAINCGI_API int CGI_delete_cookie(const char *name, const CGI_cookie *cookie);
PLAINCGI_API int CGI_delete_cookie_RFC(const char *name, const CGI_cookie *cookie);
/* The whole answer to a POST that succeeded: "Status: 303 See Other"
 * (unless CGI_status() wrote a status already), "Location: `url`" (non-empty,
 * no control byte, no space), a text/html header and a short page that links
 * `url`, escaped. */
PLAINCGI_API int CGI_redirect(const char *url);
PLAINCGI_API int CGI_redirect_RFC(const char *url);

/* JSON output (1.1); none of these flush. */

/* "Content-type: application/json" header, LF line ends. */
PLAINCGI_API void CGI_json_setup(void);
/* "Content-type: application/json" header, CR LF line ends. */
PLAINCGI_API void CGI_json_setup_RFC(void);
/* Writes `text` as one JSON string, quotes included, valid whatever the
 * bytes: invalid UTF-8 becomes U+FFFD, and '<', '>', '&', U+2028 and U+2029
 * are escaped too, so that it is safe inside an HTML script element. A null
 * text writes null. */
PLAINCGI_API void CGI_json_string(const char *text);
/* Writes the parameter table as one JSON array of {"name":...,"value":...}
 * objects in request order; a field without '=' has "value":null. */
PLAINCGI_API void CGI_json_form(void);

/* The request loop and the request's own streams (1.1). Everything a program
 * reads of the request and writes of the answer goes through the library, so
 * that it runs as CGI or, linked with libplaincgi-fcgi, as FastCGI. */

/* Finishes the request before (as CGI_cleanup(), and reads any body left
 * unread) and takes the next one; returns 1 when there is one, 0 when the
 * program should end. As CGI, 1 once, then 0. */
PLAINCGI_API int CGI_accept(void);
/* Request variable `name` (library-owned, valid until the next CGI_accept()),
 * or null when unset or when `name` is null. */
PLAINCGI_API const char *CGI_get_env(const char *name);
/* Reads up to `size` bytes of the request body that the library did not read
 * into `buffer` (non-null); returns fewer only at the body's end. */
PLAINCGI_API size_t CGI_read(void *buffer, size_t size);
/* Writes `size` bytes (non-null unless 0) of the answer as given. */
PLAINCGI_API void CGI_write(const void *bytes, size_t size);

/* Cross-origin protection (1.1), from the request variables HTTP_SEC_FETCH_SITE,
 * HTTP_ORIGIN and HTTP_HOST: call it before any POST changes state. */

/* CGI_OK when the request may change state (a safe method, a same-origin or
 * trusted request, or one without the browser's headers), else
 * CGI_ERR_ORIGIN, to be answered with 403. */
PLAINCGI_API int CGI_check_origin(void);
/* Lets requests whose Origin is exactly `origin` pass: "scheme://host[:port]"
 * as browsers send it (lower case, no default port), the caller's text, which
 * must live until CGI_cleanup(). CGI_OK; CGI_ERR_INVALID, nothing kept, for
 * null or a text of another form (a path, user information, upper case);
 * CGI_ERR_TOO_LARGE for a ninth. */
PLAINCGI_API int CGI_trust_origin(const char *origin);

/* Typed fields (1.1), read from the table that the intake filled. On any
 * refusal the output is left untouched. */

/* The first field `name` as a whole decimal integer (an optional '-' and
 * digits only) within [min, max], in *value (non-null): CGI_OK,
 * CGI_ERR_MISSING when there is no such field (or `name` is null), or
 * CGI_ERR_INVALID (also for a field without '=', which has no value). */
PLAINCGI_API int CGI_get_integer(const char *name, long long min, long long max, long long *value);
/* The index in *index (non-null) of the first field `name`'s value in the
 * null-terminated list `choices`, equal byte for byte: CGI_OK,
 * CGI_ERR_MISSING as above, or CGI_ERR_INVALID (also for a null list). */
PLAINCGI_API int CGI_get_choice(const char *name, const char *const *choices, int *index);
/* The next value of the fields named `name` in request order, from table
 * position *position (start at 0), which it moves on; null at the end. A
 * field without '=' has no value and is skipped. Library-owned. */
PLAINCGI_API const char *CGI_get_next_value(const char *name, int *position);

/* The JSON request body (1.2) that CGI_save_form() read: one strict RFC 8259
 * document, its values named by RFC 6901 JSON Pointers ("" the whole
 * document, "/a/0" element 0 of member "a"). A pointer that names no value,
 * is no pointer or is null, or a request without a JSON body, is
 * CGI_ERR_MISSING; a value of another type or out of range CGI_ERR_INVALID,
 * and the output is left untouched. Texts returned are the library's until
 * CGI_cleanup(). */
#define CGI_JSON_NULL 0
#define CGI_JSON_BOOLEAN 1
#define CGI_JSON_NUMBER 2
#define CGI_JSON_STRING 3
#define CGI_JSON_ARRAY 4
#define CGI_JSON_OBJECT 5

/* The CGI_JSON_* type of the value at `pointer`, or -1 where there is none. */
PLAINCGI_API int CGI_json_type(const char *pointer);
/* The string at `pointer`, decoded to UTF-8 (library-owned), or null when
 * there is none, it is no string, or it holds U+0000. */
PLAINCGI_API const char *CGI_json_get_string(const char *pointer);
/* The number at `pointer`, written without fraction or exponent, exactly,
 * within [min, max], in *value (non-null): CGI_OK, CGI_ERR_MISSING or
 * CGI_ERR_INVALID. */
/* One line, as the manual pages' check reads each prototype. */
/* clang-format off */
PLAINCGI_API int CGI_json_get_integer(const char *pointer, long long min, long long max, long long *value);
/* clang-format on */
/* true (1) or false (0) at `pointer` in *value (non-null): CGI_OK,
 * CGI_ERR_MISSING or CGI_ERR_INVALID. */
PLAINCGI_API int CGI_json_get_bool(const char *pointer, int *value);
/* The index in *index (non-null) of the string at `pointer` in the
 * null-terminated list `choices`, equal byte for byte once decoded: CGI_OK,
 * CGI_ERR_MISSING, or CGI_ERR_INVALID (also for a null list). */
PLAINCGI_API int CGI_json_get_choice(const char *pointer, const char *const *choices, int *index);
/* Members of the object or elements of the array at `pointer`; -1 for any
 * other value or none. */
PLAINCGI_API int CGI_json_count(const char *pointer);
/* The decoded name of member `index` (from 0, in body order) of the object
 * at `pointer` (library-owned), or null when out of range, not an object,
 * or for a name holding U+0000. */
PLAINCGI_API const char *CGI_json_member(const char *pointer, int index);
/* Writes the value at `pointer` to the answer as JSON, as the body wrote it:
 * CGI_OK, or CGI_ERR_MISSING having written nothing. Does not flush. */
PLAINCGI_API int CGI_json_value(const char *pointer);

#ifdef __cplusplus
}
#endif

#endif /* PLAINCGI_H */
