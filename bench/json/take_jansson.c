/* jansson, duplicate names refused. */
#include <jansson.h>

#include "bench_json.h"

/* Each check runs only while `failed` is still 0, so a null body or tree reaches no value read. */
int take_jansson(FILE *in, struct wifi *out) {
    size_t length;
    char *body = read_body(in, &length, 0);
    json_error_t error;
    json_t *root = body != NULL ? json_loadb(body, length, JSON_REJECT_DUPLICATES, &error) : NULL;
    json_t *wifi = json_object_get(root, "wifi");
    json_t *ssid = json_object_get(wifi, "ssid");
    json_t *channel = json_object_get(wifi, "channel");
    json_t *enabled = json_object_get(wifi, "enabled");
    int failed = root == NULL || !json_is_string(ssid) ||
                 take_ssid(out, json_string_value(ssid), json_string_length(ssid)) != 0;
    /* The channel is stored before its range is tested: 14 lands in `out` and is then refused.
       11.0 is a real to jansson, not an integer, and fails too. */
    failed = failed || !json_is_integer(channel) ||
             (out->channel = json_integer_value(channel)) < 1 || out->channel > 13;
    failed = failed || !json_is_boolean(enabled);
    if (!failed) out->enabled = json_is_true(enabled);
    /* The members are borrowed from the root, so this one release covers them. */
    json_decref(root);
    free(body);
    return failed ? -1 : 0;
}

#ifndef BENCH_JSON_IN_PROCESS
int main(void) {
    struct wifi taken;
    return take_jansson(stdin, &taken) == 0 ? print_wifi(&taken) : 1;
}
#endif
