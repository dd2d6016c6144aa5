/* The upload form: a text field, a comment and any number of files, posted
 * as multipart/form-data. The answer is plain text in a fixed form that a
 * client can check: one line per text field, one per file with its size and
 * the FNV-1a hash of the bytes the library stored, then "end".
 *
 * Files are kept only where the server's configuration names a folder in
 * the request variable UPLOAD_KEEP_DIR (Apache: SetEnv, nginx: fastcgi_param,
 * lighttpd: setenv.add-environment; a client cannot set it): each file
 * chosen in the form is kept there under a name of the program's own, and
 * its line says so. Otherwise the files vanish when the program ends.
 *
 * The answer is written through the library, never to standard output
 * itself, so that the same source also runs as a FastCGI responder (built
 * as upload.fcgi); as CGI it reaches the server in one write when
 * CGI_cleanup() flushes it, however many files there are. */
#include <errno.h>
#include <plaincgi.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* The library's own text/plain emitters name no character set: the type
 * is written through CGI_header(), and CGI_plain_setup() then ends the block
 * without a type of its own. The answer is ASCII, the client's texts
 * URL-encoded. */
static void plain_header(void) {
    CGI_header("Content-Type", "text/plain; charset=utf-8");
    CGI_plain_setup();
}

static void print_form(void) {
    CGI_html_setup("Upload");
    CGI_html_out(
        "<meta charset=\"utf-8\">\n<h1>Upload</h1>\n"
        "<form method=\"post\" action=\"upload.cgi\" enctype=\"multipart/form-data\">\n"
        "<p><label>Title<br><input name=\"title\" size=\"40\"></label></p>\n"
        "<p><label>Comment<br><textarea name=\"comment\" rows=\"4\" cols=\"40\">"
        "</textarea></label></p>\n"
        "<p><label>Files<br><input type=\"file\" name=\"files\" multiple></label></p>\n"
        "<p><button type=\"submit\">Upload</button></p>\n</form>\n");
    CGI_html_close();
}

/* A request refused for its method (a PUT, say) may come with a body that
 * nobody read; a server still writing it would lose the answer (nginx with
 * fcgiwrap answers 502, Apache resets the connection), so it is read and
 * dropped first. The library does the same for every multipart body it
 * refuses. */
static void discard_body(void) {
    const char *length = CGI_get_env("CONTENT_LENGTH");
    long left = length != NULL ? strtol(length, NULL, 10) : 0;
    char scrap[4096];
    while (left > 0) {
        size_t got = CGI_read(scrap, left < (long)sizeof scrap ? (size_t)left : sizeof scrap);
        if (got == 0) break;
        left -= (long)got;
    }
}

/* A refused request gets the status that CGI_http_status() gives its code
 * (a 405 with the methods this program takes), the code and the library's
 * text for it, which names the limit that a request too large went over. */
static void print_refusal(int result) {
    if (result == CGI_ERR_METHOD) discard_body();
    CGI_status(CGI_http_status(result));
    if (result == CGI_ERR_METHOD) CGI_header("Allow", "GET, HEAD, POST");
    plain_header();
    CGI_html_out("refused %d: %s\n", result, CGI_strerror(result));
}

/* Writes text as it is, into the library's buffer: unlike CGI_html_out(),
 * which hands its text on at once, it costs no system call of its own. */
static void put(const char *text) { CGI_write(text, strlen(text)); }

/* Writes a text URL-encoded, so that every line keeps its fields apart. */
static void print_encoded(const char *text) {
    char *encoded = CGI_encode(text);
    put(encoded != NULL ? encoded : "?");
    free(encoded);
}

/* The 32-bit FNV-1a hash of a file's bytes, read through its descriptor. */
static uint32_t fnv1a(int fd) {
    unsigned char buffer[65536];
    uint32_t hash = 2166136261u;
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        ssize_t i;
        for (i = 0; i < got; ++i) hash = (hash ^ buffer[i]) * 16777619u;
    }
    return hash;
}

/* A file input left empty still sends a part: no file name and no bytes.
 * It is no file to keep. */
static int was_chosen(const CGI_file *file) { return file->filename[0] != '\0' || file->size != 0; }

/* Keeps every file chosen in the form in `folder`, named by the time, the
 * process and a count, never by the client's file name. The first that
 * cannot be kept is answered with 500 and the reason; files kept before it
 * stay. Returns 0 then, 1 when all were kept. */
static int keep_files(const char *folder, char kept[][80]) {
    static unsigned long request_number;
    int i;
    ++request_number;
    for (i = 0; i < CGI_number_of_files() && i < 100; ++i) {
        const CGI_file *file = CGI_get_file(i);
        char name[80];
        char path[4096];
        int length;
        kept[i][0] = '\0';
        if (!was_chosen(file)) continue;
        snprintf(name, sizeof name, "%ld-%ld-%lu-%d", (long)time(NULL), (long)getpid(),
                 request_number, i);
        length = snprintf(path, sizeof path, "%s/%s", folder, name);
        errno = ENAMETOOLONG;
        if (length < 0 || (size_t)length >= sizeof path || CGI_keep_file(file, path) != CGI_OK) {
            const char *reason = strerror(errno);
            CGI_status(CGI_http_status(CGI_ERR_STORE));
            plain_header();
            put("not kept: ");
            print_encoded(file->filename);
            put(": ");
            put(reason);
            put("\n");
            return 0;
        }
        memcpy(kept[i], name, sizeof name);
    }
    return 1;
}

static void print_upload(char kept[][80]) {
    int i;
    plain_header();
    for (i = 0; i < CGI_number_of_parameters(); ++i) {
        put("field ");
        print_encoded(cgidata[i].name);
        put(" ");
        if (cgidata[i].value != NULL)
            print_encoded(cgidata[i].value);
        else
            put("-");
        put("\n");
    }
    for (i = 0; i < CGI_number_of_files(); ++i) {
        const CGI_file *file = CGI_get_file(i);
        put("file ");
        print_encoded(file->name);
        put(" ");
        print_encoded(file->filename);
        put(" ");
        print_encoded(file->type);
        CGI_html_out(" %llu %08lx", (unsigned long long)file->size, (unsigned long)fnv1a(file->fd));
        if (kept != NULL && i < 100 && kept[i][0] != '\0') {
            put(" kept ");
            put(kept[i]);
        }
        put("\n");
    }
    put("end\n");
}

static void answer(void) {
    const char *method = CGI_get_env("REQUEST_METHOD");
    const char *keep_dir = CGI_get_env("UPLOAD_KEEP_DIR");
    /* The names given to the kept files, one for each of at most 100. */
    static char kept[100][80];
    int result;
    /* Large enough for a firmware image or a video; the other limits keep
     * their defaults (1 MiB per text field, 1000 parts, 100 files). */
    CGI_set_limit(CGI_LIMIT_BODY, 2147483647u);
    CGI_set_limit(CGI_LIMIT_FILE, 2147483647u);
    result = CGI_save_form();
    /* CGI_save_form() reads a HEAD as a GET: both get the form. */
    if (result != CGI_OK)
        print_refusal(result);
    else if (strcmp(method, "GET") == 0 || strcmp(method, "HEAD") == 0)
        print_form();
    else if (keep_dir == NULL || keep_dir[0] == '\0')
        print_upload(NULL);
    else if (keep_files(keep_dir, kept))
        print_upload(kept);
    CGI_cleanup();
}

/* One request as CGI; one after another as a FastCGI responder linked with
 * libplaincgi-fcgi. */
int main(void) {
    while (CGI_accept()) answer();
    return 0;
}
