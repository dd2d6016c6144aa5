/* A login session in a cookie (a demonstration: any non-empty name logs in,
 * and there is no password or session store).
 *
 *   GET  session.cgi                  the login form, or a greeting by cookie
 *   POST session.cgi  action=login    sets the cookie, redirects (303) to GET
 *   POST session.cgi  action=logout   deletes the cookie, redirects to GET
 *   GET  session.cgi?format=json      who is logged in and the form, as JSON
 *
 * The headers before the Content-type block do not flush, and the pages are
 * written in few calls, so that an answer costs few writes. */
#include <plaincgi.h>
#include <stdlib.h>
#include <string.h>

static const char cookie_name[] = "plaincgi_session";

/* The cookie lives an hour; everything else keeps the safe defaults:
 * HttpOnly, SameSite=Lax, Path=/. */
static const CGI_cookie session_cookie = {3600, NULL, NULL, 0, 0, CGI_SAME_SITE_LAX};

static void page_start(const char *title) {
    CGI_html_setup(title);
    CGI_html_out("<meta charset=\"utf-8\">\n<h1>%s</h1>\n", title);
}

static void show_login(const char *problem) {
    page_start("Log in");
    if (problem != NULL) CGI_html_out("<p class=\"problem\">%s</p>\n", problem);
    CGI_html_out(
        "<form method=\"post\" action=\"session.cgi\">\n"
        "<input type=\"hidden\" name=\"action\" value=\"login\">\n"
        "<p><label>Name <input name=\"name\" id=\"name\"></label></p>\n"
        "<p><button type=\"submit\" id=\"login\">Log in</button></p>\n"
        "</form>\n");
    CGI_html_close();
}

/* The user's name, decoded from the cookie into a new text the caller
 * frees; null when nobody is logged in or memory ran out. The cookie holds
 * the name URL-encoded, since a cookie value may hold no space, ';' or
 * non-ASCII byte, and the library hands cookie values out as sent. */
static char *logged_in_user(void) {
    const char *value = CGI_find_cookie(cookie_name);
    char *name;
    if (value == NULL || *value == '\0') return NULL;
    name = malloc(strlen(value) + 1);
    if (name == NULL) return NULL;
    strcpy(name, value);
    CGI_decode(name);
    return name;
}

static void show_greeting(const char *user) {
    page_start("Welcome");
    CGI_html_out("<p id=\"greeting\">Hello, ");
    CGI_print_html_escaped(user);
    CGI_html_out(
        "!</p>\n"
        "<form method=\"post\" action=\"session.cgi\">\n"
        "<input type=\"hidden\" name=\"action\" value=\"logout\">\n"
        "<p><button type=\"submit\" id=\"logout\">Log out</button></p>\n"
        "</form>\n");
    CGI_html_close();
}

/* The status goes first: busybox httpd reads a Status header only as the
 * answer's first line. CGI_redirect() then keeps it and adds the Location
 * and the page. */
static void log_in(void) {
    const char *name = CGI_get_value("name");
    char *encoded;
    if (name == NULL || *name == '\0') {
        CGI_status(400);
        CGI_header("Cache-Control", "no-store");
        show_login("Please give a name.");
        return;
    }
    encoded = CGI_encode(name);
    if (encoded == NULL) {
        CGI_status(500);
        show_login("The session could not be started.");
        return;
    }
    CGI_status(303);
    /* URL-encoded text is all cookie octets, so this is not refused. */
    CGI_set_cookie(cookie_name, encoded, &session_cookie);
    CGI_redirect("session.cgi");
    free(encoded);
}

static void log_out(void) {
    CGI_status(303);
    CGI_delete_cookie(cookie_name, &session_cookie);
    CGI_redirect("session.cgi");
}

static void answer_json(const char *user) {
    CGI_json_setup();
    CGI_html_out("{\"user\":");
    CGI_json_string(user);
    CGI_html_out(",\"fields\":");
    CGI_json_form();
    CGI_html_out("}\n");
}

static void answer(void) {
    const char *action;
    const char *format;
    char *user;
    if (CGI_save_env() != CGI_OK) {
        CGI_status(400);
        CGI_plain_setup();
        CGI_html_out("This request could not be read.\n");
        CGI_cleanup();
        return;
    }
    action = CGI_get_value("action");
    format = CGI_get_value("format");
    user = logged_in_user();
    if (action != NULL && strcmp(action, "login") == 0) {
        log_in();
    } else if (action != NULL && strcmp(action, "logout") == 0) {
        log_out();
    } else {
        /* A page that depends on the cookie must not be cached for another. */
        CGI_header("Cache-Control", "no-store");
        if (format != NULL && strcmp(format, "json") == 0)
            answer_json(user);
        else if (user != NULL)
            show_greeting(user);
        else
            show_login(NULL);
    }
    free(user);
    CGI_cleanup();
}

/* One request as CGI; one after another as a FastCGI responder linked with
 * libplaincgi-fcgi. */
int main(void) {
    while (CGI_accept()) answer();
    return 0;
}
