/* plaincgi - form data parsing and response output for CGI programs.
 *
 * One process serves one request: call CGI_save_env() (optionally after
 * CGI_set_query()), write a header with one of the *_setup() emitters, look
 * values up, write the page, and finish with CGI_cleanup().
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

#include <stdint.h>

#define PLAINCGI_VERSION_MAJOR 1
#define PLAINCGI_VERSION_MINOR 0
#define PLAINCGI_VERSION_PATCH 0
#define PLAINCGI_VERSION "1.0.0"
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
/* Flushes standard output, frees the table and the parsed text, and forgets
 * the remembered method and query. Safe to call repeatedly. */
PLAINCGI_API void CGI_cleanup(void);

/* Splits `text` (never modified) into `count` caller-supplied entries with
 * freshly allocated, decoded names and values, which the caller frees;
 * entries beyond the text's fields are set null. Returns CGI_OK,
 * CGI_ERR_EMPTY for a null or empty text, or CGI_ERR_NOMEM (then every entry
 * is left null and nothing needs freeing). */
PLAINCGI_API int CGI_split_namval(const char *text, CGI_namval *entries, int count);

/* Text codecs. */

/* URL-decodes `text` in place ('+' to space, "%XX" to a byte); null is a
 * no-op. */
PLAINCGI_API void CGI_decode(char *text);
/* Returns a new URL-encoded copy of `text` (non-null) that the caller frees
 * with free(), or null when memory runs out. */
PLAINCGI_API char *CGI_encode(const char *text);
/* Lower-cases `text` (non-null) in place by the current locale. */
PLAINCGI_API void CGI_tolower(char *text);

/* Response headers and page frame; each flushes standard output. */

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

#ifdef __cplusplus
}
#endif

#endif /* PLAINCGI_H */
