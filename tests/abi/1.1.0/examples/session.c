/* A login session kept on the server, as a router's pages should keep one
 * (a demonstration: any non-empty name logs in, and there is no password).
 *
 *   GET  session.cgi                  the login form, or a greeting by session
 *   POST session.cgi  action=login    starts a session, sets its cookie,
 *                                     redirects (303) to GET
 *   POST session.cgi  action=logout   ends the session, deletes the cookie,
 *                                     redirects to GET
 *   GET  session.cgi?format=json      who is logged in and the form, as JSON
 *
 * The cookie holds an opaque token, 128 random bits from getrandom() written
 * as 32 hexadecimal digits, and never the user's name. The token names a
 * file in the session folder, SESSION_FOLDER in $TMPDIR (else /tmp) with the
 * user id after it, so that programs run by different accounts never share
 * one. The folder is made mode 0700 and used only while it is a folder of
 * this account's with that mode; a session file is created exclusively,
 * mode 0600, and holds "EXPIRES LENGTH\n" and the name: its end of life in
 * seconds since the epoch, and the name's length, which a file cut short
 * fails. A token that is not 32 lower-case hexadecimal digits, names no file,
 * or names one that is not this program's (another owner or mode, a link)
 * or has expired logs nobody in. Logout deletes the file, so the old token
 * no longer logs in; every login deletes the files of expired sessions and
 * refuses a new one (503) while MAX_SESSIONS are live. It counts them and
 * creates its own under the lock of the file LOCK_FILE in the folder, so
 * that logins at the same time never leave more.
 *
 * The request is taken with CGI_save_form(), within its limits: a body over
 * one is answered 413 before it costs memory. Every refusal is answered with
 * CGI_http_status() of its code and CGI_strerror()'s text. Every request is
 * then checked with CGI_check_origin(): a POST that another site's page made
 * the browser send is answered 403, with no cookie and no change.
 *
 * The status goes first (busybox httpd reads a Status header only as the
 * answer's first line), and the headers and the page are gathered in the
 * library's buffer, so that a page goes out in one write. */
/* POSIX.1-2008 for O_NOFOLLOW, O_CLOEXEC, lstat() and fchmod() in C99. */
#define _POSIX_C_SOURCE 200809L

#include <plaincgi.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define SESSION_FOLDER "plaincgi-sessions-"
/* In the folder beside the sessions; not a token, so never taken for one. */
#define LOCK_FILE "lock"
#define SESSION_SECONDS 3600
#define MAX_SESSIONS 1000
#define MAX_NAME 100
#define TOKEN_BYTES 16
#define TOKEN_LENGTH (2 * TOKEN_BYTES)
/* "EXPIRES LENGTH\n": two numbers of at most 20 digits, a blank, a newline. */
#define MAX_SESSION_FILE (42 + MAX_NAME)
/* A number macro's digits as a string literal, for the pages. */
#define DIGITS_OF(number) #number
#define DIGITS(number) DIGITS_OF(number)

static const char cookie_name[] = "plaincgi_session";

/* The folder's path and a session file's, built once per request. */
static char folder[4096];
static char session_path[4096 + 1 + TOKEN_LENGTH + 1];

/* The cookie lives as long as its session; everything else keeps the safe
 * defaults: HttpOnly, SameSite=Lax, Path=/, host-only; Secure where the page
 * came over HTTPS. */
static CGI_cookie session_cookie(void) {
    CGI_cookie cookie = {SESSION_SECONDS, NULL, NULL, 0, 0, CGI_SAME_SITE_LAX};
    const char *https = CGI_get_env("HTTPS");
    cookie.secure = https != NULL && strcmp(https, "on") == 0;
    return cookie;
}

/* Finds the session folder, making it when it is missing; 0 when it is one
 * this program may trust: a real folder (no link), of this account, that no
 * other account may read or write. */
static int open_folder(void) {
    const char *tmpdir = getenv("TMPDIR");
    struct stat info;
    int length;
    if (tmpdir == NULL || *tmpdir == '\0') tmpdir = "/tmp";
    length = snprintf(folder, sizeof folder, "%s/" SESSION_FOLDER "%lu", tmpdir,
                      (unsigned long)geteuid());
    if (length < 0 || (size_t)length >= sizeof folder) return -1;
    if (mkdir(folder, 0700) != 0 && errno != EEXIST) return -1;
    if (lstat(folder, &info) != 0) return -1;
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 07777) != 0700)
        return -1;
    return 0;
}

static int is_token(const char *text) {
    size_t i;
    if (text == NULL || strlen(text) != TOKEN_LENGTH) return 0;
    for (i = 0; i < TOKEN_LENGTH; ++i) {
        if (strchr("0123456789abcdef", text[i]) == NULL) return 0;
    }
    return 1;
}

/* Points session_path at the file of `token` in the folder. */
static void name_session(const char *token) {
    snprintf(session_path, sizeof session_path, "%s/%s", folder, token);
}

/* Opens the file of session `token` for reading, or returns -1 when there
 * is none or it is not one this program wrote: it must be a regular file
 * (not followed through a link), of this account, mode 0600, with one name,
 * and no larger than a session file can be. */
static int open_session(const char *token, struct stat *info) {
    int fd;
    name_session(token);
    fd = open(session_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode) || info->st_uid != geteuid() ||
        (info->st_mode & 07777) != 0600 || info->st_nlink != 1 ||
        info->st_size > MAX_SESSION_FILE) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Reads session `token`'s file: 1 with its expiry and the name (in `name`,
 * which has room for MAX_NAME + 1 bytes) when it is whole, else 0. */
static int read_session(const char *token, long long *expires, char *name) {
    char text[MAX_SESSION_FILE + 1];
    struct stat info;
    unsigned long name_length;
    char *cursor;
    ssize_t got;
    int fd = open_session(token, &info);
    if (fd < 0) return 0;
    got = read(fd, text, (size_t)info.st_size);
    close(fd);
    if (got != (ssize_t)info.st_size) return 0;
    text[got] = '\0';
    errno = 0;
    *expires = strtoll(text, &cursor, 10);
    if (errno != 0 || *cursor != ' ') return 0;
    name_length = strtoul(cursor + 1, &cursor, 10);
    if (errno != 0 || *cursor != '\n' || name_length == 0 || name_length > MAX_NAME) return 0;
    ++cursor;
    if ((size_t)(text + got - cursor) != name_length) return 0;
    memcpy(name, cursor, name_length);
    name[name_length] = '\0';
    return strlen(name) == name_length;
}

/* The user of session `token` (in `name`, MAX_NAME + 1 bytes), 1 when it is
 * live. An expired session's file is deleted. */
static int session_user(const char *token, char *name) {
    long long expires;
    if (!is_token(token) || open_folder() != 0) return 0;
    if (!read_session(token, &expires, name)) return 0;
    if (expires > (long long)time(NULL)) return 1;
    unlink(session_path);
    return 0;
}

/* Deletes session `token`'s file, if it is one of this program's. */
static void end_session(const char *token) {
    struct stat info;
    int fd;
    if (!is_token(token) || open_folder() != 0) return;
    fd = open_session(token, &info);
    if (fd < 0) return;
    close(fd);
    unlink(session_path);
}

/* Takes the lock of the session folder, waiting for it while another login
 * holds it, and returns the descriptor whose close() gives it back, or -1.
 * It is a POSIX record lock on the file LOCK_FILE, which the system also
 * gives back when the process ends, however it ends: a login killed while
 * it holds the lock never leaves the store locked. */
static int lock_store(void) {
    char path[sizeof folder + sizeof "/" LOCK_FILE];
    struct flock whole;
    int fd;
    snprintf(path, sizeof path, "%s/" LOCK_FILE, folder);
    fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    memset(&whole, 0, sizeof whole);
    whole.l_type = F_WRLCK; /* l_start and l_len 0: the whole file */
    whole.l_whence = SEEK_SET;
    while (fcntl(fd, F_SETLKW, &whole) != 0) {
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

/* Deletes the files of expired sessions and returns how many are live, or
 * -1 when the folder cannot be read. */
static int sweep_sessions(void) {
    DIR *dir = opendir(folder);
    struct dirent *entry;
    char name[MAX_NAME + 1];
    long long expires;
    int live = 0;
    if (dir == NULL) return -1;
    while ((entry = readdir(dir)) != NULL) {
        if (!is_token(entry->d_name)) continue;
        if (read_session(entry->d_name, &expires, name) && expires <= (long long)time(NULL))
            unlink(session_path);
        else
            ++live;
    }
    closedir(dir);
    return live;
}

static int write_all(int fd, const char *bytes, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return -1;
        bytes += written;
        size -= (size_t)written;
    }
    return 0;
}

/* A new token, in `token` (TOKEN_LENGTH + 1 bytes); 0 on success. */
static int new_token(char *token) {
    unsigned char bytes[TOKEN_BYTES];
    size_t i;
    if (getrandom(bytes, sizeof bytes, 0) != (ssize_t)sizeof bytes) return -1;
    for (i = 0; i < TOKEN_BYTES; ++i) sprintf(token + 2 * i, "%02x", bytes[i]);
    return 0;
}

/* Starts a session for `name` and stores its token in `token`; 0 on
 * success. The file is created exclusively (a token that exists already is
 * never taken over) and is either written whole or removed. */
static int start_session(const char *name, char *token) {
    char header[48];
    int fd;
    int length = snprintf(header, sizeof header, "%lld %lu\n",
                          (long long)time(NULL) + SESSION_SECONDS, (unsigned long)strlen(name));
    if (new_token(token) != 0) return -1;
    name_session(token);
    fd = open(session_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    /* Exactly 0600, whatever the umask took away. */
    if (fchmod(fd, 0600) != 0 || write_all(fd, header, (size_t)length) != 0 ||
        write_all(fd, name, strlen(name)) != 0 || fsync(fd) != 0) {
        close(fd);
        unlink(session_path);
        return -1;
    }
    if (close(fd) != 0) {
        unlink(session_path);
        return -1;
    }
    return 0;
}

/* Writes text as it is, into the library's buffer: unlike CGI_html_out(),
 * which hands its text on at once, it costs no system call of its own, so a
 * page goes out in one write when the request ends. */
static void put(const char *text) { CGI_write(text, strlen(text)); }

/* The header block and the page's head, with its character set. */
static void page_start(int status, const char *title) {
    if (status != 200) CGI_status(status);
    /* A page that depends on the session must not be cached for another. */
    CGI_header("Cache-Control", "no-store");
    CGI_header("Content-Type", "text/html; charset=utf-8");
    put("\n<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>");
    put(title);
    put("</title>\n</head>\n<body>\n<h1>");
    put(title);
    put("</h1>\n<p><em>A demonstration: any name logs in, without a password.</em></p>\n");
}

/* The login form; `problem`, when not null, is one of this program's own
 * texts, written as it is. */
static void show_login(int status, const char *problem) {
    page_start(status, "Log in");
    if (problem != NULL) {
        put("<p class=\"problem\" id=\"problem\">");
        put(problem);
        put("</p>\n");
    }
    put("<form method=\"post\" action=\"session.cgi\">\n"
        "<input type=\"hidden\" name=\"action\" value=\"login\">\n"
        "<p><label>Name <input name=\"name\" id=\"name\" maxlength=\"" DIGITS(MAX_NAME)
        "\"></label></p>\n"
        "<p><button type=\"submit\" id=\"login\">Log in</button></p>\n"
        "</form>\n</body>\n</html>\n");
}

static void show_greeting(const char *user) {
    page_start(200, "Welcome");
    put("<p id=\"greeting\">Hello, ");
    CGI_print_html_escaped(user);
    put("!</p>\n"
        "<form method=\"post\" action=\"session.cgi\">\n"
        "<input type=\"hidden\" name=\"action\" value=\"logout\">\n"
        "<p><button type=\"submit\" id=\"logout\">Log out</button></p>\n"
        "</form>\n</body>\n</html>\n");
}

/* A request refused by the intake or the origin check, answered with the
 * status that fits the library's code and its text; a 405 names the
 * methods this program takes. */
static void refuse(int result) {
    CGI_status(CGI_http_status(result));
    if (result == CGI_ERR_METHOD) CGI_header("Allow", "GET, HEAD, POST");
    CGI_header("Cache-Control", "no-store");
    CGI_plain_setup();
    CGI_html_out("Request refused: %s (code %d).\n", CGI_strerror(result), result);
}

static void log_in(const char *old_token) {
    const char *name = CGI_get_value("name");
    const CGI_cookie cookie = session_cookie();
    char token[TOKEN_LENGTH + 1];
    int lock;
    int live;
    int started;
    if (name == NULL || *name == '\0' || strlen(name) > MAX_NAME) {
        show_login(400, "Please give a name of 1 to " DIGITS(MAX_NAME) " bytes.");
        return;
    }
    if (open_folder() != 0) {
        show_login(500, "The session store is not available.");
        return;
    }
    /* A new token at every login: one that was known before (set by
     * someone else, say) never becomes a logged-in session. */
    end_session(old_token);
    /* Counting and creating under the store's lock: logins that run at
     * once would otherwise each count the same sessions, and each find
     * room for one more. */
    lock = lock_store();
    live = lock >= 0 ? sweep_sessions() : -1;
    started = live >= 0 && live < MAX_SESSIONS && start_session(name, token) == 0;
    if (lock >= 0) close(lock);
    if (live >= MAX_SESSIONS) {
        show_login(503, "Too many sessions; try again later.");
        return;
    }
    if (live < 0) {
        show_login(500, "The session store is not available.");
        return;
    }
    if (!started) {
        show_login(500, "The session could not be started.");
        return;
    }
    CGI_status(303);
    /* Hexadecimal digits are all cookie octets, so this is not refused. */
    CGI_set_cookie(cookie_name, token, &cookie);
    CGI_redirect("session.cgi");
}

static void log_out(const char *token) {
    const CGI_cookie cookie = session_cookie();
    end_session(token);
    CGI_status(303);
    CGI_delete_cookie(cookie_name, &cookie);
    CGI_redirect("session.cgi");
}

static void answer_json(const char *user) {
    CGI_header("Cache-Control", "no-store");
    CGI_json_setup();
    put("{\"user\":");
    CGI_json_string(user);
    put(",\"fields\":");
    CGI_json_form();
    put("}\n");
}

static void answer(void) {
    const char *method;
    const char *action;
    const char *format;
    const char *token;
    char user[MAX_NAME + 1];
    int logged_in;
    /* CGI_save_form() reads a HEAD as a GET. */
    int result = CGI_save_form();
    if (result == CGI_OK) result = CGI_check_origin();
    if (result != CGI_OK) {
        refuse(result);
        CGI_cleanup();
        return;
    }
    /* Only a POST changes anything: the origin check lets every GET by. */
    method = CGI_get_env("REQUEST_METHOD");
    action = method != NULL && strcmp(method, "POST") == 0 ? CGI_get_value("action") : NULL;
    format = CGI_get_value("format");
    token = CGI_find_cookie(cookie_name);
    logged_in = session_user(token, user);
    if (action != NULL && strcmp(action, "login") == 0)
        log_in(token);
    else if (action != NULL && strcmp(action, "logout") == 0)
        log_out(token);
    else if (format != NULL && strcmp(format, "json") == 0)
        answer_json(logged_in ? user : NULL);
    else if (logged_in)
        show_greeting(user);
    else
        show_login(200, NULL);
    CGI_cleanup();
}

/* One request as CGI; one after another as a FastCGI responder linked with
 * libplaincgi-fcgi. */
int main(void) {
    while (CGI_accept()) answer();
    return 0;
}
