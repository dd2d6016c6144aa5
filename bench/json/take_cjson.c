/* cJSON, nothing allowed after the value. */
#include <cJSON.h>

#include "bench_json.h"

/* Fills every field of `out` only when it returns 0; a refusal can leave the ssid already written,
   so callers must check the result first. */
int take_cjson(FILE *in, struct wifi *out) {
    size_t length;
    char *body = read_body(in, &length, 0);
    /* `length + 1` takes in the zero byte that read_body() puts after the body, which the final 1
       makes cJSON demand behind the value. */
    cJSON *root = body != NULL ? cJSON_ParseWithLengthOpts(body, length + 1, NULL, 1) : NULL;
    /* A null or non-object parent yields null, so missing levels surface in the type checks below. */
    cJSON *wifi = cJSON_GetObjectItemCaseSensitive(root, "wifi");
    cJSON *ssid = cJSON_GetObjectItemCaseSensitive(wifi, "ssid");
    cJSON *channel = cJSON_GetObjectItemCaseSensitive(wifi, "channel");
    cJSON *enabled = cJSON_GetObjectItemCaseSensitive(wifi, "enabled");
    int failed = root == NULL || !cJSON_IsString(ssid) ||
                 take_ssid(out, ssid->valuestring, strlen(ssid->valuestring)) != 0;
    /* cJSON keeps numbers as doubles: a whole one is taken as a whole one. */
    failed = failed || !cJSON_IsNumber(channel) || channel->valuedouble < 1 ||
             channel->valuedouble > 13 || channel->valuedouble != (double)channel->valueint;
    failed = failed || !cJSON_IsBool(enabled);
    if (!failed) {
        /* The checks above leave only whole numbers from 1 to 13, so valueint is exact. */
        out->channel = channel->valueint;
        out->enabled = cJSON_IsTrue(enabled);
    }
    cJSON_Delete(root);
    free(body);
    return failed ? -1 : 0;
}

#ifndef BENCH_JSON_IN_PROCESS
int main(void) {
    struct wifi taken;
    return take_cjson(stdin, &taken) == 0 ? print_wifi(&taken) : 1;
}
#endif
