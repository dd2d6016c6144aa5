/* What every contender of the JSON benchmark does with a body: reads it
 * whole from standard input, parses and validates it, and takes the three
 * members of its "wifi" object that a settings page would, each checked for
 * its type (the ssid a string of at most 32 bytes, the channel a whole
 * number from 1 to 13, enabled a boolean). */
#ifndef BENCH_JSON_H
#define BENCH_JSON_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

struct wifi {
    char ssid[33];
    long long channel;
    int enabled;
};

/* Copies an ssid of at most 32 bytes; 0 when it fits. */
static inline int take_ssid(struct wifi *out, const char *ssid, size_t length) {
    if (ssid == NULL || length > 32) return -1;
    memcpy(out->ssid, ssid, length);
    out->ssid[length] = '\0';
    return 0;
}

/* The body, read as a CGI program reads it: CONTENT_LENGTH bytes from
 * `in` into one allocation, with `padding` zero bytes after them (simdjson
 * reads past the end), or null when the length is missing or the body
 * shorter. The caller frees it. */
static inline char *read_body(FILE *in, size_t *length, size_t padding) {
    const char *text = getenv("CONTENT_LENGTH");
    char *end = NULL;
    unsigned long long wanted = text != NULL ? strtoull(text, &end, 10) : 0;
    char *body;
    if (text == NULL || end == text || *end != '\0' || wanted > (1ULL << 30)) return NULL;
    body = (char *)malloc((size_t)wanted + padding + 1);
    if (body == NULL) return NULL;
    if (fread(body, 1, (size_t)wanted, in) != (size_t)wanted) {
        free(body);
        return NULL;
    }
    memset(body + wanted, 0, padding + 1);
    *length = (size_t)wanted;
    return body;
}

/* Prints what was taken: the program's answer, compared across contenders. */
static inline int print_wifi(const struct wifi *taken) {
    printf("%s %lld %d\n", taken->ssid, taken->channel, taken->enabled);
    return 0;
}

#ifdef __cplusplus
}
#endif

#endif
