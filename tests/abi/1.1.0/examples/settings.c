/* A router's settings page: a port, a channel width from a list, a group
 * of bands to enable and a network name, each read strictly.
 *
 *   GET  settings.cgi            the form with the settings in force
 *   POST settings.cgi            saves the settings and redirects (303) to
 *                                GET, or shows the form again with each
 *                                field's error beside it
 *
 * Every request is checked with CGI_check_origin() first: a POST that
 * another site's page made the browser send is answered 403 and changes
 * nothing. The settings are kept in SETTINGS_FILE in a folder of this
 * program's account (SETTINGS_FOLDER in $TMPDIR, else /tmp, with the user id
 * after it, mode 0700), written whole to a temporary file that is then
 * renamed over the old one, so that a crash never leaves half a file.
 *
 * The status goes first (busybox httpd reads a Status header only as the
 * answer's first line), and the page is written in few calls. */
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

static void error_note(const char *error) {
    if (error != NULL) CGI_html_out(" <strong class=\"error\">%s</strong>", error);
}

/* The form, with `port_text` and `name_text` as the fields' values (both
 * escaped: on a refused POST they are the texts that were sent). */
static void show_form(int status, const char *note, const struct settings *shown,
                      const char *port_text, const char *name_text, const struct errors *errors) {
    int i;
    if (status != 200) CGI_status(status);
    CGI_header("Cache-Control", "no-store");
    CGI_header("Content-Type", "text/html; charset=utf-8");
    CGI_html_out(
        "\n<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Router settings</title>\n</head>\n<body>\n<h1>Router settings</h1>\n"
        "<p id=\"note\">%s</p>\n"
        "<form method=\"post\" action=\"settings.cgi\">\n"
        "<p><label>Port <input name=\"port\" id=\"port\" inputmode=\"numeric\" value=\"",
        note);
    CGI_print_html_escaped(port_text);
    CGI_html_out("\"></label>");
    error_note(errors->port);
    CGI_html_out("</p>\n<p><label>Channel width <select name=\"width\" id=\"width\">");
    for (i = 0; widths[i] != NULL; ++i)
        CGI_html_out("<option value=\"%s\"%s>%s MHz</option>", widths[i],
                     i == shown->width ? " selected" : "", widths[i]);
    CGI_html_out("</select></label>");
    error_note(errors->width);
    CGI_html_out("</p>\n<fieldset><legend>Bands</legend>");
    for (i = 0; bands[i] != NULL; ++i)
        CGI_html_out(
            "<label><input type=\"checkbox\" name=\"band\" id=\"band%d\" value=\"%s\"%s> %s "
            "GHz</label> ",
            i, bands[i], (shown->bands & (1 << i)) != 0 ? " checked" : "", bands[i]);
    error_note(errors->bands);
    CGI_html_out("</fieldset>\n<p><label>Network name <input name=\"name\" id=\"name\" value=\"");
    CGI_print_html_escaped(name_text);
    CGI_html_out("\"></label>");
    error_note(errors->name);
    CGI_html_out(
        "</p>\n<p><button type=\"submit\" id=\"save\">Save</button></p>\n</form>\n"
        "</body>\n</html>\n");
}

static void show_saved(int status, const char *note) {
    const struct settings saved = load_settings();
    const struct errors none = {NULL, NULL, NULL, NULL};
    char port_text[24];
    snprintf(port_text, sizeof port_text, "%lld", saved.port);
    show_form(status, note, &saved, port_text, saved.name, &none);
}

static void refuse(int status, const char *reason) {
    CGI_status(status);
    CGI_header("Cache-Control", "no-store");
    CGI_plain_setup();
    CGI_html_out("%s\n", reason);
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
    if (CGI_save_env() != CGI_OK) {
        refuse(400, "This request could not be read.");
    } else if (CGI_check_origin() != CGI_OK) {
        refuse(403, "Refused: this request came from another site's page.");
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
