/* A router's wireless settings as a page whose script speaks JSON: the
 * network name, the band, the channel and whether the radio is on, read
 * from a JSON body by JSON Pointer, each strictly.
 *
 *   GET  json_settings.cgi              the page, the settings in force in it
 *   GET  json_settings.cgi?format=json  the settings in force, as JSON
 *   POST json_settings.cgi              application/json: saves the settings
 *                                       and answers them as JSON, or answers
 *                                       400 with each refused member's error
 *
 * The page's script POSTs {"ssid":"home","band":"5","channel":6,
 * "enabled":true} with fetch(); every member is needed and no other is
 * taken, so that a misspelt name is an error rather than a setting silently
 * left as it was.
 *
 * The request is taken with CGI_save_form(), within limits lowered to what
 * a settings object needs: a body over 16 KiB, more than 64 values or a
 * nesting deeper than 4 is answered 413 before it costs memory, a JSON body
 * that does not parse 400. Every request is then checked with
 * CGI_check_origin(): a POST that another site's page made the browser send
 * is answered 403 and changes nothing; a POST of another type (a form) is
 * answered 415. The library's refusals are answered in JSON, with
 * CGI_http_status() of the code and CGI_strerror()'s text.
 *
 * The settings are kept in SETTINGS_FILE in a folder of this program's
 * account (SETTINGS_FOLDER in $TMPDIR, else /tmp, with the user id after
 * it, mode 0700), written whole to a temporary file that is then renamed
 * over the old one, so that a crash never leaves half a file.
 *
 * The status goes first (busybox httpd reads a Status header only as the
 * answer's first line), and each answer is gathered in the library's
 * buffer, so that it goes out in one write. */
/* POSIX.1-2008 for lstat(), mkstemp() and fdopen() in C99. */
#define _POSIX_C_SOURCE 200809L

#include <plaincgi.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define SETTINGS_FOLDER "plaincgi-json-settings-"
#define SETTINGS_FILE "wireless.conf"
#define MAX_SSID 32 /* bytes of UTF-8, as 802.11 counts them */

static const char *const bands[] = {"2.4", "5", NULL};
static const char *const members[] = {"ssid", "band", "channel", "enabled", NULL};

struct settings {
    char ssid[MAX_SSID + 1]; /* no control character */
    int band;                /* index in bands */
    long long channel;       /* 1 to 13 */
    int enabled;             /* 0 or 1 */
};

static const struct settings defaults = {"router", 0, 6, 1};

/* Each member's error, or null; `unknown` is the index of the first member
 * that is not a setting, or -1. */
struct errors {
    const char *ssid, *band, *channel, *enabled;
    int unknown;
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

/* A network name holds 1 to 32 bytes and no control character (the
 * reader has checked that it is UTF-8), so that it fits a line of the
 * settings file and shows on any page. */
static int is_good_ssid(const char *ssid) {
    size_t length = strlen(ssid);
    size_t i;
    if (length == 0 || length > MAX_SSID) return 0;
    for (i = 0; i < length; ++i) {
        if ((unsigned char)ssid[i] < 0x20 || (unsigned char)ssid[i] == 0x7F) return 0;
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
        if (strncmp(line, "ssid=", 5) == 0 && strlen(line + 5) <= MAX_SSID) {
            strcpy(saved.ssid, line + 5);
            fields |= 1;
        } else if (strncmp(line, "band=", 5) == 0) {
            saved.band = atoi(line + 5);
            fields |= 2;
        } else if (strncmp(line, "channel=", 8) == 0) {
            saved.channel = strtoll(line + 8, NULL, 10);
            fields |= 4;
        } else if (strncmp(line, "enabled=", 8) == 0) {
            saved.enabled = atoi(line + 8);
            fields |= 8;
        }
    }
    fclose(file);
    if (fields != 15 || !is_good_ssid(saved.ssid) || saved.band < 0 || saved.band > 1 ||
        saved.channel < 1 || saved.channel > 13 || saved.enabled < 0 || saved.enabled > 1)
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
    fprintf(file, "ssid=%s\nband=%d\nchannel=%lld\nenabled=%d\n", new_settings->ssid,
            new_settings->band, new_settings->channel, new_settings->enabled);
    failed = fflush(file) != 0 || fsync(fd) != 0;
    failed |= fclose(file) != 0;
    if (failed || rename(temporary, settings_path) != 0) {
        unlink(temporary);
        return -1;
    }
    return 0;
}

/* The index of the first member of the body's object that is not a
 * setting, or -1. A name that cannot be a C string (it holds U+0000) is
 * none of the settings'. */
static int unknown_member(void) {
    int count = CGI_json_count("");
    int i;
    for (i = 0; i < count; ++i) {
        const char *name = CGI_json_member("", i);
        int known = 0;
        while (name != NULL && members[known] != NULL && strcmp(members[known], name) != 0) ++known;
        if (name == NULL || members[known] == NULL) return i;
    }
    return -1;
}

/* Reads every member of the body's object strictly into `wanted`; returns
 * how many were refused, each with its error in `errors`. */
static int read_members(struct settings *wanted, struct errors *errors) {
    const char *ssid = CGI_json_get_string("/ssid");
    int refused = 0;
    memset(errors, 0, sizeof *errors);
    if (ssid == NULL || !is_good_ssid(ssid)) {
        errors->ssid = "A string of 1 to 32 bytes, no control character.";
        ++refused;
    } else {
        strcpy(wanted->ssid, ssid);
    }
    if (CGI_json_get_choice("/band", bands, &wanted->band) != CGI_OK) {
        errors->band = "\"2.4\" or \"5\".";
        ++refused;
    }
    if (CGI_json_get_integer("/channel", 1, 13, &wanted->channel) != CGI_OK) {
        errors->channel = "A whole number from 1 to 13.";
        ++refused;
    }
    if (CGI_json_get_bool("/enabled", &wanted->enabled) != CGI_OK) {
        errors->enabled = "true or false.";
        ++refused;
    }
    errors->unknown = unknown_member();
    if (errors->unknown != -1) ++refused;
    return refused;
}

/* Writes text as it is, into the library's buffer: unlike CGI_html_out(),
 * which hands its text on at once, it costs no system call of its own. */
static void put(const char *text) { CGI_write(text, strlen(text)); }

/* The settings as one JSON object. It is safe inside an HTML script
 * element too: CGI_json_string() escapes '<', '>' and '&'. */
static void put_settings(const struct settings *shown) {
    char number[24];
    put("{\"ssid\":");
    CGI_json_string(shown->ssid);
    put(",\"band\":");
    CGI_json_string(bands[shown->band]);
    snprintf(number, sizeof number, ",\"channel\":%lld", shown->channel);
    put(number);
    put(shown->enabled ? ",\"enabled\":true}" : ",\"enabled\":false}");
}

/* Starts a JSON answer: its status first, then the headers. */
static void json_answer(int status) {
    if (status != 200) CGI_status(status);
    CGI_header("Cache-Control", "no-store");
    /* A browser never reads an echoed value as a page or a script. */
    CGI_header("X-Content-Type-Options", "nosniff");
    CGI_json_setup();
}

/* One refused member: its error and the value that was sent, echoed as
 * the body held it (null when the member was missing). */
static void put_refused(const char **separator, const char *name, const char *error) {
    char pointer[16];
    if (error == NULL) return;
    put(*separator);
    *separator = ",";
    CGI_json_string(name);
    put(":{\"error\":");
    CGI_json_string(error);
    put(",\"sent\":");
    snprintf(pointer, sizeof pointer, "/%s", name);
    if (CGI_json_value(pointer) != CGI_OK) put("null");
    put("}");
}

/* 400 with each refused member's error, and the settings in force. */
static void answer_refused_members(const struct errors *errors) {
    const struct settings saved = load_settings();
    const char *separator = "";
    json_answer(400);
    put("{\"error\":\"Nothing was saved: please correct the members named.\",\"members\":{");
    put_refused(&separator, "ssid", errors->ssid);
    put_refused(&separator, "band", errors->band);
    put_refused(&separator, "channel", errors->channel);
    put_refused(&separator, "enabled", errors->enabled);
    put("}");
    if (errors->unknown != -1) {
        /* null for a name that holds U+0000 */
        put(",\"unknown\":");
        CGI_json_string(CGI_json_member("", errors->unknown));
    }
    put(",\"settings\":");
    put_settings(&saved);
    put("}\n");
}

/* A request refused by the intake or the origin check, in JSON: the
 * status that fits the library's code, its text and the code; a 405 names
 * the methods this program takes. */
static void refuse_request(int result) {
    char code[32];
    CGI_status(CGI_http_status(result));
    if (result == CGI_ERR_METHOD) CGI_header("Allow", "GET, HEAD, POST");
    CGI_header("Cache-Control", "no-store");
    /* A browser never reads an echoed value as a page or a script. */
    CGI_header("X-Content-Type-Options", "nosniff");
    CGI_json_setup();
    put("{\"error\":");
    CGI_json_string(CGI_strerror(result));
    snprintf(code, sizeof code, ",\"code\":%d}\n", result);
    put(code);
}

/* A body this program does not take, or settings it could not save. */
static void refuse_body(int status, const char *error) {
    json_answer(status);
    put("{\"error\":");
    CGI_json_string(error);
    put("}\n");
}

static void change_settings(void) {
    struct settings wanted = load_settings();
    struct errors errors;
    /* A body of another type (a form) leaves no document: "" names none. */
    if (CGI_json_type("") == -1) {
        refuse_body(415, "The settings are taken as application/json only.");
        return;
    }
    if (CGI_json_type("") != CGI_JSON_OBJECT) {
        refuse_body(400, "The settings are one JSON object.");
        return;
    }
    if (read_members(&wanted, &errors) != 0) {
        answer_refused_members(&errors);
        return;
    }
    if (save_settings(&wanted) != 0) {
        refuse_body(500, "The settings could not be saved.");
        return;
    }
    json_answer(200);
    put("{\"saved\":true,\"settings\":");
    put_settings(&wanted);
    put("}\n");
}

/* The page: a form the script sends as JSON, filled from the settings in
 * force, which the page holds as JSON in a script element of its own. */
static const char page_head[] =
    "\n<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>Wireless settings</title>\n</head>\n<body>\n<h1>Wireless settings</h1>\n"
    "<p id=\"note\"></p>\n<form id=\"settings\">\n"
    "<p><label>Network name <input id=\"ssid\" maxlength=\"32\"></label>"
    " <strong class=\"error\" id=\"ssid-error\"></strong></p>\n"
    "<p><label>Band <select id=\"band\"><option value=\"2.4\">2.4 GHz</option>"
    "<option value=\"5\">5 GHz</option></select></label>"
    " <strong class=\"error\" id=\"band-error\"></strong></p>\n"
    "<p><label>Channel <input id=\"channel\" inputmode=\"numeric\"></label>"
    " <strong class=\"error\" id=\"channel-error\"></strong></p>\n"
    "<p><label><input type=\"checkbox\" id=\"enabled\"> Radio on</label>"
    " <strong class=\"error\" id=\"enabled-error\"></strong></p>\n"
    "<p><button type=\"submit\" id=\"save\">Save</button></p>\n</form>\n"
    "<script type=\"application/json\" id=\"current\">";

/* The script sends what the fields hold: the channel as a number when it
 * is one, else as the text typed, which the program refuses with its
 * reason. Texts from the answer are shown with textContent, never as
 * markup. */
static const char page_script[] =
    "</script>\n<script>\n"
    "const form = document.getElementById('settings');\n"
    "const note = document.getElementById('note');\n"
    "const names = ['ssid', 'band', 'channel', 'enabled'];\n"
    "function show(settings) {\n"
    "  form.ssid.value = settings.ssid;\n"
    "  form.band.value = settings.band;\n"
    "  form.channel.value = String(settings.channel);\n"
    "  form.enabled.checked = settings.enabled;\n"
    "}\n"
    "function mark(members) {\n"
    "  for (const name of names) {\n"
    "    const error = members && members[name] ? members[name].error : '';\n"
    "    document.getElementById(name + '-error').textContent = error;\n"
    "  }\n"
    "}\n"
    "show(JSON.parse(document.getElementById('current').textContent));\n"
    "form.addEventListener('submit', async (event) => {\n"
    "  event.preventDefault();\n"
    "  const typed = form.channel.value.trim();\n"
    "  const channel = /^-?[0-9]+$/.test(typed) ? Number(typed) : typed;\n"
    "  const wanted = { ssid: form.ssid.value, band: form.band.value, channel,\n"
    "    enabled: form.enabled.checked };\n"
    "  try {\n"
    "    const response = await fetch('json_settings.cgi', { method: 'POST',\n"
    "      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(wanted) });\n"
    "    const answer = await response.json();\n"
    "    mark(answer.members);\n"
    "    if (response.ok) show(answer.settings);\n"
    "    note.textContent = response.ok ? 'Settings saved.' : answer.error;\n"
    "  } catch (error) {\n"
    "    note.textContent = 'The router did not answer: ' + error.message;\n"
    "  }\n"
    "});\n"
    "</script>\n</body>\n</html>\n";

static void show_page(void) {
    const struct settings saved = load_settings();
    CGI_header("Cache-Control", "no-store");
    CGI_header("Content-Type", "text/html; charset=utf-8");
    put(page_head);
    put_settings(&saved);
    put(page_script);
}

static void show_saved_json(void) {
    const struct settings saved = load_settings();
    json_answer(200);
    put_settings(&saved);
    put("\n");
}

static void answer(void) {
    const char *method;
    const char *format;
    int result;
    /* A settings object is small and flat: a body that is larger or deeper
     * is no request of this page's, refused before it costs memory. */
    CGI_set_limit(CGI_LIMIT_BODY, 16384);
    CGI_set_limit(CGI_LIMIT_VALUES, 64);
    CGI_set_limit(CGI_LIMIT_DEPTH, 4);
    /* CGI_save_form() reads a HEAD as a GET. */
    result = CGI_save_form();
    if (result == CGI_OK) result = CGI_check_origin();
    if (result != CGI_OK) {
        refuse_request(result);
    } else if ((method = CGI_get_env("REQUEST_METHOD")) != NULL && strcmp(method, "POST") == 0) {
        change_settings();
    } else if ((format = CGI_get_value("format")) != NULL && strcmp(format, "json") == 0) {
        show_saved_json();
    } else {
        show_page();
    }
    CGI_cleanup();
}

/* One request as CGI; one after another as a FastCGI responder linked with
 * libplaincgi-fcgi. */
int main(void) {
    while (CGI_accept()) answer();
    return 0;
}
