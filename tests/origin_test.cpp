// The cross-origin check: each rule of its order with the headers browsers
// send (same-origin, same-site, cross-site, user-typed), the Origin against
// Host comparison for browsers without Fetch Metadata, and trusted origins.
#include <string>

#include "support/cgi_test.h"

namespace {

struct OriginCase {
    const char *name;
    const char *method;
    const char *site;    // Sec-Fetch-Site, or null for none
    const char *origin;  // Origin, or null for none
    const char *host;    // Host, or null for none
    int want;
};

void PrintTo(const OriginCase &c, std::ostream *os) { *os << c.name; }

class OriginTest : public cgitest::CgiTest, public ::testing::WithParamInterface<OriginCase> {
   protected:
    void TearDown() override {
        for (const char *name : {"HTTP_SEC_FETCH_SITE", "HTTP_ORIGIN", "HTTP_HOST"})
            cgitest::set_env(name, nullptr);
        cgitest::CgiTest::TearDown();
    }
};

void set_request(const OriginCase &c) {
    cgitest::set_env("REQUEST_METHOD", c.method);
    cgitest::set_env("HTTP_SEC_FETCH_SITE", c.site);
    cgitest::set_env("HTTP_ORIGIN", c.origin);
    cgitest::set_env("HTTP_HOST", c.host);
}

TEST_P(OriginTest, FollowsTheRulesInOrder) {
    const OriginCase &c = GetParam();
    set_request(c);
    EXPECT_EQ(CGI_check_origin(), c.want);
}

constexpr int ok = CGI_OK;
constexpr int refused = CGI_ERR_ORIGIN;
const char *const evil = "http://evil.example";

const OriginCase origin_cases[] = {
    // Safe methods pass whatever the headers say; every other method,
    // spelled in any other way, is checked.
    {"get_cross_site", "GET", "cross-site", evil, "router", ok},
    {"head_cross_site", "HEAD", "cross-site", evil, "router", ok},
    {"options_cross_site", "OPTIONS", "cross-site", evil, "router", ok},
    {"post_cross_site", "POST", "cross-site", evil, "router", refused},
    {"put_cross_site", "PUT", "cross-site", evil, "router", refused},
    {"delete_cross_site", "DELETE", "cross-site", evil, "router", refused},
    {"lower_case_get", "get", "cross-site", evil, "router", refused},
    {"no_method", nullptr, "cross-site", evil, "router", refused},
    // Sec-Fetch-Site decides when present, whatever Origin and Host say.
    {"same_origin", "POST", "same-origin", evil, "router", ok},
    {"user_typed", "POST", "none", nullptr, "router", ok},
    {"same_site", "POST", "same-site", "http://sub.router", "router", refused},
    {"cross_site_matching_origin", "POST", "cross-site", "http://router", "router", refused},
    {"unknown_value", "POST", "same-origin-ish", nullptr, "router", refused},
    {"upper_case_value", "POST", "Same-Origin", nullptr, "router", refused},
    {"two_values", "POST", "same-origin, cross-site", nullptr, "router", refused},
    {"empty_site_is_absent", "POST", "", "http://router", "router", ok},
    // Neither header: not a browser (curl, a script) or a very old one.
    {"no_headers", "POST", nullptr, nullptr, "router", ok},
    {"no_headers_no_host", "POST", nullptr, nullptr, nullptr, ok},
    {"empty_origin_is_absent", "POST", nullptr, "", "router", ok},
    // Origin against Host, byte for byte, the port included.
    {"origin_matches_host", "POST", nullptr, "http://192.168.1.1", "192.168.1.1", ok},
    {"https_origin_matches", "POST", nullptr, "https://router:8443", "router:8443", ok},
    {"origin_other_host", "POST", nullptr, evil, "192.168.1.1", refused},
    {"origin_other_port", "POST", nullptr, "http://router:8080", "router:8081", refused},
    {"origin_port_host_none", "POST", nullptr, "http://router:80", "router", refused},
    {"origin_no_port_host_port", "POST", nullptr, "http://router", "router:80", refused},
    {"origin_case_differs", "POST", nullptr, "http://Router", "router", refused},
    {"origin_suffix_of_host", "POST", nullptr, "http://outer", "router", refused},
    {"origin_prefix_of_host", "POST", nullptr, "http://route", "router", refused},
    {"ipv6_origin_matches", "POST", nullptr, "http://[::1]:8080", "[::1]:8080", ok},
    {"origin_null", "POST", nullptr, "null", "null", refused},
    {"origin_null_no_host", "POST", nullptr, "null", nullptr, refused},
    {"origin_without_host", "POST", nullptr, "http://router", nullptr, refused},
    {"origin_empty_host_part", "POST", nullptr, "http://", "", refused},
    {"origin_no_scheme", "POST", nullptr, "router", "router", refused},
    {"origin_empty_scheme", "POST", nullptr, "://router", "router", refused},
    {"origin_with_path", "POST", nullptr, "http://router/", "router", refused},
    {"origin_with_user", "POST", nullptr, "http://me@router", "router", refused},
    {"origin_with_query", "POST", nullptr, "http://router?x", "router", refused},
};

INSTANTIATE_TEST_SUITE_P(Rules, OriginTest, ::testing::ValuesIn(origin_cases),
                         [](const ::testing::TestParamInfo<OriginCase> &param_info) {
                             return std::string(param_info.param.name);
                         });

// A trusted origin passes where it would be refused, exactly and only
// itself, and only until CGI_cleanup.
TEST_F(OriginTest, TrustedOriginsPassUntilCleanup) {
    const char sso[] = "https://login.example";
    EXPECT_EQ(CGI_trust_origin(sso), CGI_OK);
    for (const char *site : {"cross-site", "same-site", static_cast<const char *>(nullptr)}) {
        set_request({"", "POST", site, sso, "router", 0});
        EXPECT_EQ(CGI_check_origin(), CGI_OK) << (site ? site : "no Sec-Fetch-Site");
    }
    for (const char *other : {"https://login.example:443", "http://login.example",
                              "https://login.example/", "https://LOGIN.example"}) {
        set_request({"", "POST", "cross-site", other, "router", 0});
        EXPECT_EQ(CGI_check_origin(), CGI_ERR_ORIGIN) << other;
    }
    CGI_cleanup();
    set_request({"", "POST", "cross-site", sso, "router", 0});
    EXPECT_EQ(CGI_check_origin(), CGI_ERR_ORIGIN);
}

// What CGI_trust_origin takes: "scheme://host[:port]" exactly as a browser
// sends it in Origin, which is compared byte for byte. Anything else could
// never match, or is not an origin at all, and is refused.
struct TrustCase {
    const char *text;
    int want;
};

constexpr int invalid = CGI_ERR_INVALID;

const TrustCase trust_cases[] = {
    {"https://login.example", ok},
    {"http://192.168.1.1", ok},
    {"http://router:8080", ok},
    {"http://router:1", ok},
    {"http://router:65535", ok},
    {"https://router:80", ok},
    // The default port, which browsers leave out, is not looked for.
    {"https://login.example:443", ok},
    {"http://login.example:80", ok},
    {"http://[::1]", ok},
    {"http://[fe80::1]:8443", ok},
    {"http://xn--bcher-kva.example", ok},
    {"http://a_b-c.example.", ok},
    {"chrome-extension://abcdef", ok},
    {"a+b.c-d://host", ok},
    {"", invalid},
    {"null", invalid},
    {"login.example", invalid},
    {"://login.example", invalid},
    {"https://", invalid},
    {"https:login.example", invalid},
    {"https:/login.example", invalid},
    {"1http://login.example", invalid},
    {"+http://login.example", invalid},
    {"ht_tp://login.example", invalid},
    {"HTTPS://login.example", invalid},
    {"Https://login.example", invalid},
    {"https://LOGIN.example", invalid},
    {"https://login.example/", invalid},
    {"https://login.example/path", invalid},
    {"https://login.example?", invalid},
    {"https://login.example?x=1", invalid},
    {"https://login.example#", invalid},
    {"https://login.example#top", invalid},
    {"https://me@login.example", invalid},
    {"https://me:secret@login.example", invalid},
    {"https://@login.example", invalid},
    {"https://login.example:", invalid},
    {"https://login.example:0", invalid},
    {"https://login.example:08443", invalid},
    {"https://login.example:65536", invalid},
    {"https://login.example:99999999999999999999", invalid},
    {"https://login.example:8a", invalid},
    {"https://login.example:-1", invalid},
    {"https://login.example:8443:1", invalid},
    {"https://:8443", invalid},
    {"https://login example", invalid},
    {"https://login.example ", invalid},
    {" https://login.example", invalid},
    {"https://login.example\t", invalid},
    {"https://login.example\r\n", invalid},
    {"https://login.\x7f", invalid},
    {"https://b\xc3\xbc"
     "cher.example",
     invalid},
    {"https://login%2eexample", invalid},
    {"https://login\\example", invalid},
    {"https://login|example", invalid},
    {"https://[::1", invalid},
    {"https://[]", invalid},
    {"https://[::G]", invalid},
    {"https://[FE80::1]", invalid},
    {"https://[::1]x", invalid},
    {"https://::1", invalid},
    {"https://a]", invalid},
};

TEST_F(OriginTest, TakesOnlyOriginsAsBrowsersSendThem) {
    for (const TrustCase &c : trust_cases) {
        EXPECT_EQ(CGI_trust_origin(c.text), c.want) << cgitest::show(std::string(c.text));
        // What was taken is trusted; a refused text is not kept.
        set_request({"", "POST", "cross-site", c.text, "router", 0});
        EXPECT_EQ(CGI_check_origin(), c.want == ok ? CGI_OK : CGI_ERR_ORIGIN)
            << cgitest::show(std::string(c.text));
        CGI_cleanup();
    }
    EXPECT_EQ(CGI_trust_origin(nullptr), invalid);
}

// Eight origins are kept; a ninth is refused, and the first eight stay.
TEST_F(OriginTest, TrustsAtMostEight) {
    std::string origins[9];
    for (int i = 0; i < 9; ++i) {
        origins[i] = "https://sso" + std::to_string(i) + ".example";
        EXPECT_EQ(CGI_trust_origin(origins[i].c_str()), i < 8 ? CGI_OK : CGI_ERR_TOO_LARGE);
    }
    EXPECT_EQ(CGI_trust_origin("not an origin"), CGI_ERR_INVALID) << "the check comes first";
    for (int i = 0; i < 9; ++i) {
        set_request({"", "POST", "cross-site", origins[i].c_str(), "router", 0});
        EXPECT_EQ(CGI_check_origin(), i < 8 ? CGI_OK : CGI_ERR_ORIGIN) << origins[i];
    }
}

}  // namespace
