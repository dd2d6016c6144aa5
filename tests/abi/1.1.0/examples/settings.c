/* A router's settings page: a port, a channel width from a list, a group
 * of bands to enable and a network name, each read strictly.
 *
 *   GET  settings.cgi            the form with the settings in force
 *   POST settings.cgi            saves the settings and redirects (303) to
 *                                GET, or shows the form again with each
 *                                field's error beside it
 *
 * The request is taken with CGI_save_form(), within its limits: a body over
 * one is answered 413 before it costs memory. Every request is then checked
 * with CGI_check_origin(): a POST that another site's page made the browser
 * send is answered 403 and changes nothing. Each refusal is answered with
 * CGI_http_status() of its code and CGI_strerror()'s text. The settings are kept in SETTINGS_FILE
 * in a folder of this program's account (SETTINGS_FOLDER in $TMPDIR, else /tmp, with the user id
 * after it, mode 0700), written whole to a temporary file that is then
 * renamed over the old one, so that a crash never leaves half a file.
 *
 * The status goes first (busybox httpd reads a Status header only as the
 * answer's first line), and the page is gathered in the library's buffer,
 * so that it goes out in one write. */
/* POSIX.1-2008 for lstat(), mkstemp() and fdopen() in C99. */
#define _POSIX_C_SOURCE 200809L

#include <plaincgi.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define SETTINGS_FOLDER "plaincgi-settings-"
#define SETTINGS_FILE "settings.conf"
#define MAX_NAME 32

static const char *const widths[] = {"20", "40", "80", NULL};
static const char *const bands[] = {"2.4", "5", "6", NULL};

struct settings {
    long long port;
    int width;               /* index in widths */
    int bands;               /* bit i: bands[i] enabled */
    char name[MAX_NAME + 1]; /* printable ASCII only */
};

static const struct settings defaults = {80, 1, 3, "router"};

/* Each field's error, or null. */
struct errors {
    const char *port, *width, *bands, *name;
};

static char folder[4096];
static char settings_path[4096 + sizeof "/" SETTINGS_FILE];

/* Finds the settings folder, making it when it is missing; 0 when it is a
 * real folder of this account that no other may read or write. */
static int open_folder(void) {
    const char *tmpdir = getenv("TMPDIR");
    struct stat info;
    int length;
    if (tmpdir == NULL || *tmpdir == '\0') tmpdir = "/tmp";
    length = snprintf(folder, sizeof folder, "%s/" SETTINGS_FOLDER "%lu", tmpdir,
                      (unsigned long)geteuid());
    if (length < 0 || (size_t)length >= sizeof folder) return -1;
    if (mkdir(folder, 0700) != 0 && errno != EEXIST) return -1;
    if (lstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 07777) != 0700)
        return -1;
    snprintf(settings_path, sizeof settings_path, "%s/%s", folder, SETTINGS_FILE);
    return 0;
}

static int is_printable(const char *text) {
    for (; *text != '\0'; ++text) {
        if ((unsigned char)*text < 0x20 || (unsigned char)*text > 0x7E) return 0;
    }
    return 1;
}

/* The saved settings, or the defaults when there are none or the file is
 * not whole. */
static struct settings load_settings(void) {
    struct settings saved = defaults;
    char line[64];
    int fields = 0;
    FILE *file = open_folder() == 0 ? fopen(settings_path, "r") : NULL;
    if (file == NULL) return defaults;
    while (fgets(line, sizeof line, file) != NULL) {
        char *end = strchr(line, '\n');
        if (end == NULL) break;
        *end = '\0';
        if (strncmp(line, "port=", 5) == 0) {
            saved.port = strtoll(line + 5, NULL, 10);
            fields |= 1;
        } else if (strncmp(line, "width=", 6) == 0) {
            saved.width = atoi(line + 6);
            fields |= 2;
        } else if (strncmp(line, "bands=", 6) == 0) {
            saved.bands = atoi(line + 6);
            fields |= 4;
        } else if (strncmp(line, "name=", 5) == 0 && strlen(line + 5) <= MAX_NAME) {
            strcpy(saved.name, line + 5);
            fields |= 8;
        }
    }
    fclose(file);
    if (fields != 15 || saved.port < 1 || saved.port > 65535 || saved.width < 0 ||
        saved.width > 2 || saved.bands < 1 || saved.bands > 7 || !is_printable(saved.name))
        return defaults;
    return saved;
}

/* Writes the settings to a new temporary file in the folder and renames it
 * over the settings file; 0 on success, else the old file stays as it was
 * and the temporary one is removed. */
static int save_settings(const struct settings *new_settings) {
    char temporary[sizeof settings_path + 8];
    FILE *file;
    int fd;
    int failed;
    if (open_folder() != 0) return -1;
    snprintf(temporary, sizeof temporary, "%s.XXXXXX", settings_path);
    fd = mkstemp(temporary);
    if (fd < 0) return -1;
    file = fdopen(fd, "w");
    if (file == NULL) {
        close(fd);
        unlink(temporary);
        return -1;
    }
    fprintf(file, "port=%lld\nwidth=%d\nbands=%d\nname=%s\n", new_settings->port,
            new_settings->width, new_settings->bands, new_settings->name);
    failed = fflush(file) != 0 || fsync(fd) != 0;
    failed |= fclose(file) != 0;
    if (failed || rename(temporary, settings_path) != 0) {
        unlink(temporary);
        return -1;
    }
    return 0;
}

/* Reads every field of the POST strictly into `wanted`; returns how many
 * fields were refused, each with its error in `errors`. */
static int read_fields(struct settings *wanted, struct errors *errors) {
    const char *band;
    const char *name = CGI_get_value("name");
    int position = 0;
    int refused = 0;
    memset(errors, 0, sizeof *errors);
    if (CGI_get_integer("port", 1, 65535, &wanted->port) != CGI_OK) {
        errors->port = "A whole number from 1 to 65535.";
        ++refused;
    }
    if (CGI_get_choice("width", widths, &wanted->width) != CGI_OK) {
        errors->width = "One of 20, 40 or 80 MHz.";
        ++refused;
    }
    wanted->bands = 0;
    while ((band = CGI_get_next_value("band", &position)) != NULL) {
        int i = 0;
        while (bands[i] != NULL && strcmp(bands[i], band) != 0) ++i;
        if (bands[i] == NULL) {
            errors->bands = "Only 2.4, 5 and 6 GHz.";
            break;
        }
        wanted->bands |= 1 << i;
    }
    if (errors->bands == NULL && wanted->bands == 0) errors->bands = "Pick one band at least.";
    if (errors->bands != NULL) ++refused;
    if (name == NULL || *name == '\0' || strlen(name) > MAX_NAME || !is_printable(name)) {
        errors->name = "1 to 32 printable ASCII characters.";
        ++refused;
    } else {
        strcpy(wanted->name, name);
    }
    return refused;
}

/* A text that was sent, to show again in a field: escaped when written, and
 * left out when it holds a control byte, which a field cannot show. */
static const char *shown_text(const char *text) {
    return text != NULL && is_printable(text) ? text : "";
}

/* Writes text as it is, into the library's buffer: unlike CGI_html_out(),
 * which hands its text on at once, it costs no system call of its own. */
static void put(const char *text) { CGI_write(text, strlen(text)); }

static void error_note(const char *error) {
    if (error == NULL) return;
    put(" <strong class=\"error\">");
    put(error);
    put("</strong>");
}

static void width_options(int selected) {
    int i;
    for (i = 0; widths[i] != NULL; ++i) {
        put("<option value=\"");
        put(widths[i]);
        put(i == selected ? "\" selected>" : "\">");
        put(widths[i]);
        put(" MHz</option>");
    }
}

static void band_boxes(int enabled) {
    char box[160];
    int i;
    for (i = 0; bands[i] != NULL; ++i) {
        snprintf(box, sizeof box,
                 "<label><input type=\"checkbox\" name=\"band\" id=\"band%d\" value=\"%s\"%s> "
                 "%s GHz</label> ",
                 i, bands[i], (enabled & (1 << i)) != 0 ? " checked" : "", bands[i]);
        put(box);
    }
}

/* The form, with `port_text` and `name_text` as the fields' values (both
 * escaped: on a refused POST they are the texts that were sent). `note` is
 * one of this program's own texts. */
static void show_form(int status, const char *note, const struct settings *shown,
                      const char *port_text, const char *name_text, const struct errors *errors) {
    if (status != 200) CGI_status(status);
    CGI_header("Cache-Control", "no-store");
    CGI_header("Content-Type", "text/html; charset=utf-8");
    put("\n<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Router settings</title>\n</head>\n<body>\n<h1>Router settings</h1>\n"
        "<p id=\"note\">");
    put(note);
    put("</p>\n<form method=\"post\" action=\"settings.cgi\">\n"
        "<p><label>Port <input name=\"port\" id=\"port\" inputmode=\"numeric\" value=\"");
    CGI_print_html_escaped(port_text);
    put("\"></label>");
    error_note(errors->port);
    put("</p>\n<p><label>Channel width <select name=\"width\" id=\"width\">");
    width_options(shown->width);
    put("</select></label>");
    error_note(errors->width);
    put("</p>\n<fieldset><legend>Bands</legend>");
    band_boxes(shown->bands);
    error_note(errors->bands);
    put("</fieldset>\n<p><label>Network name <input name=\"name\" id=\"name\" value=\"");
    CGI_print_html_escaped(name_text);
    put("\"></label>");
    error_note(errors->name);
    put("</p>\n<p><button type=\"submit\" id=\"save\">Save</button></p>\n</form>\n"
        "</body>\n</html>\n");
}

static void show_saved(int status, const char *note) {
    const struct settings saved = load_settings();
    const struct errors none = {NULL, NULL, NULL, NULL};
    char port_text[24];
    snprintf(port_text, sizeof port_text, "%lld", saved.port);
    show_form(status, note, &saved, port_text, saved.name, &none);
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

static void change_settings(void) {
    struct settings wanted = load_settings();
    struct errors errors;
    const char *port_text = CGI_get_value("port");
    const char *name_text = CGI_get_value("name");
    if (read_fields(&wanted, &errors) != 0) {
        show_form(400, "Nothing was saved: please correct the fields marked.", &wanted,
                  shown_text(port_text), shown_text(name_text), &errors);
        return;
    }
    if (save_settings(&wanted) != 0) {
        show_saved(500, "The settings could not be saved; these are the ones in force.");
        return;
    }
    CGI_status(303);
    CGI_redirect("settings.cgi?saved=1");
}

static void answer(void) {
    const char *method;
    /* CGI_save_form() reads a HEAD as a GET. */
    int result = CGI_save_form();
    if (result == CGI_OK) result = CGI_check_origin();
    if (result != CGI_OK) {
        refuse(result);
    } else if ((method = CGI_get_env("REQUEST_METHOD")) != NULL && strcmp(method, "POST") == 0) {
        change_settings();
    } else {
        show_saved(200, CGI_get_value("saved") != NULL ? "Settings saved." : "");
    }
    CGI_cleanup();
}

/* One request as CGI; one after another as a FastCGI responder linked with
 * libplaincgi-fcgi. */
int main(void) {
    while (CGI_accept()) answer();
    return 0;
}
