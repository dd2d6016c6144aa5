// simdjson's DOM parser, which checks the whole document (UTF-8 included)
// before it gives a value. A parser per body, as a program answering one
// request has; take_simdjson_kept() keeps one parser for every body, as
// a long-running program would, simdjson at its fastest.
#include <simdjson.h>

#include "bench_json.h"

namespace {

int take(simdjson::dom::parser &parser, FILE *in, struct wifi *out) {
    size_t length;
    char *body = read_body(in, &length, simdjson::SIMDJSON_PADDING);
    if (body == nullptr) return -1;
    simdjson::dom::element root;
    bool failed = parser.parse(body, length, false).get(root) != simdjson::SUCCESS;
    std::string_view ssid;
    int64_t channel = 0;
    bool enabled = false;
    failed = failed || root.at_pointer("/wifi/ssid").get(ssid) != simdjson::SUCCESS ||
             take_ssid(out, ssid.data(), ssid.size()) != 0;
    failed = failed || root.at_pointer("/wifi/channel").get(channel) != simdjson::SUCCESS ||
             channel < 1 || channel > 13;
    failed = failed || root.at_pointer("/wifi/enabled").get(enabled) != simdjson::SUCCESS;
    if (!failed) {
        out->channel = channel;
        out->enabled = enabled;
    }
    free(body);
    return failed ? -1 : 0;
}

}  // namespace

extern "C" int take_simdjson(FILE *in, struct wifi *out) {
    simdjson::dom::parser parser;
    return take(parser, in, out);
}

extern "C" int take_simdjson_kept(FILE *in, struct wifi *out) {
    static simdjson::dom::parser parser;
    return take(parser, in, out);
}

#ifndef BENCH_JSON_IN_PROCESS
int main() {
    struct wifi taken;
    return take_simdjson(stdin, &taken) == 0 ? print_wifi(&taken) : 1;
}
#endif
