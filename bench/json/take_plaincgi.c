/* plaincgi: CGI_save_form() reads the body from standard input into its
 * document (the library reads the stream itself, so `in` must be stdin),
 * and the getters take the values by JSON Pointer. */
#include <plaincgi.h>

#include "bench_json.h"

int take_plaincgi(FILE *in, struct wifi *out) {
    const char *ssid;
    int failed;
    (void)in;
    /* The large import holds 67,099 values, over the default count. */
    CGI_set_limit(CGI_LIMIT_VALUES, 1000000);
    failed = CGI_save_form() != CGI_OK;
    ssid = CGI_json_get_string("/wifi/ssid");
    failed = failed || ssid == NULL || take_ssid(out, ssid, strlen(ssid)) != 0;
    failed = failed || CGI_json_get_integer("/wifi/channel", 1, 13, &out->channel) != CGI_OK;
    failed = failed || CGI_json_get_bool("/wifi/enabled", &out->enabled) != CGI_OK;
    CGI_cleanup();
    return failed ? -1 : 0;
}

#ifndef BENCH_JSON_IN_PROCESS
int main(void) {
    struct wifi taken;
    return take_plaincgi(stdin, &taken) == 0 ? print_wifi(&taken) : 1;
}
#endif
