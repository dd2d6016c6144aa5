// RapidJSON's DOM, UTF-8 checked.
#include <rapidjson/document.h>

#include "bench_json.h"

namespace {

// FindMember() asserts that it is called on an object, hence the check first. The returned pointer
// refers into the document and is valid only while that lives.
const rapidjson::Value *member(const rapidjson::Value &object, const char *name) {
    if (!object.IsObject()) return nullptr;
    auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

}  // namespace

extern "C" int take_rapidjson(FILE *in, struct wifi *out) {
    size_t length;
    char *body = read_body(in, &length, 0);
    if (body == nullptr) return -1;
    rapidjson::Document document;
    // This parse copies strings rather than decoding them inside `body`, and without a
    // stop-when-done flag it reports anything but white space after the root as an error.
    document.Parse<rapidjson::kParseValidateEncodingFlag>(body, length);
    bool failed = document.HasParseError();
    const rapidjson::Value *wifi = failed ? nullptr : member(document, "wifi");
    const rapidjson::Value *ssid = wifi != nullptr ? member(*wifi, "ssid") : nullptr;
    const rapidjson::Value *channel = wifi != nullptr ? member(*wifi, "channel") : nullptr;
    const rapidjson::Value *enabled = wifi != nullptr ? member(*wifi, "enabled") : nullptr;
    failed = failed || ssid == nullptr || !ssid->IsString() ||
             take_ssid(out, ssid->GetString(), ssid->GetStringLength()) != 0;
    // 11 passes IsInt64(), but 11.0 is parsed as a double and is refused.
    failed = failed || channel == nullptr || !channel->IsInt64() || channel->GetInt64() < 1 ||
             channel->GetInt64() > 13;
    failed = failed || enabled == nullptr || !enabled->IsBool();
    if (!failed) {
        out->channel = channel->GetInt64();
        out->enabled = enabled->GetBool();
    }
    free(body);
    return failed ? -1 : 0;
}

#ifndef BENCH_JSON_IN_PROCESS
// `taken` starts uninitialized and is printed only after a result of 0; otherwise the program
// exits with 1 and prints nothing.
int main() {
    struct wifi taken;
    return take_rapidjson(stdin, &taken) == 0 ? print_wifi(&taken) : 1;
}
#endif
