/* json-c (OpenWrt's JSON library), its strictest: RFC 8259 grammar and
 * UTF-8 checked. */
#include <json.h>

#include "bench_json.h"

/* A JSON null is itself a null pointer in json-c, so a member holding null and an absent one both
   return NULL. */
static struct json_object *member(struct json_object *object, const char *name) {
    struct json_object *value = NULL;
    if (!json_object_object_get_ex(object, name, &value)) return NULL;
    return value;
}

int take_jsonc(FILE *in, struct wifi *out) {
    size_t length;
    char *body = read_body(in, &length, 0);
    struct json_tokener *tokener = json_tokener_new();
    struct json_object *root = NULL;
    struct json_object *wifi, *ssid, *channel, *enabled;
    /* The test order matters: `length` is set only when a body was returned. The bound keeps the
       cast to int below from overflowing. */
    int failed = body == NULL || tokener == NULL || length > 0x7fffffff;
    if (!failed) {
        json_tokener_set_flags(tokener, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
        root = json_tokener_parse_ex(tokener, body, (int)length);
        /* The parse must end exactly at `length`, so bytes left over after the first value refuse
           the body. */
        failed = root == NULL || json_tokener_get_parse_end(tokener) != length;
    }
    wifi = failed ? NULL : member(root, "wifi");
    ssid = wifi != NULL ? member(wifi, "ssid") : NULL;
    channel = wifi != NULL ? member(wifi, "channel") : NULL;
    enabled = wifi != NULL ? member(wifi, "enabled") : NULL;
    /* json_object_is_type() takes a null pointer for JSON's null type, so an absent ssid fails
       here before its string is read. */
    failed =
        failed || !json_object_is_type(ssid, json_type_string) ||
        take_ssid(out, json_object_get_string(ssid), (size_t)json_object_get_string_len(ssid)) != 0;
    failed = failed || !json_object_is_type(channel, json_type_int) ||
             (out->channel = json_object_get_int64(channel)) < 1 || out->channel > 13;
    failed = failed || !json_object_is_type(enabled, json_type_boolean);
    if (!failed) out->enabled = json_object_get_boolean(enabled);
    /* The one reference held is the root's; the members go with it, which is why the ssid was
       copied earlier. */
    json_object_put(root);
    if (tokener != NULL) json_tokener_free(tokener);
    free(body);
    return failed ? -1 : 0;
}

#ifndef BENCH_JSON_IN_PROCESS
int main(void) {
    struct wifi taken;
    return take_jsonc(stdin, &taken) == 0 ? print_wifi(&taken) : 1;
}
#endif
