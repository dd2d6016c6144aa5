// Allocation failures in every function that allocates: CGI_save_env (GET,
// POST, injected, a short body, with and without cookies), CGI_save_form (a
// multipart body with a query, text fields, files and cookies; an
// urlencoded body with a query),
// CGI_split_namval and CGI_encode; and proof
// that no other exported function allocates at all.
//
// This executable links the static library with -Wl,--wrap=malloc (and
// calloc, realloc, free), so the library's own calls land in the wrappers
// below, while the C library's internal allocations do not. While armed, the
// wrappers count allocations, fail the k-th (mode "once") or every one from
// the k-th on (mode "from"), and track live blocks so that a leak shows as a
// block still live after the call and CGI_cleanup.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/cgi_test.h"

extern "C" {
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void *__real_realloc(void *block, std::size_t size);
void __real_free(void *block);
void *__wrap_malloc(std::size_t size);
void *__wrap_calloc(std::size_t count, std::size_t size);
void *__wrap_realloc(void *block, std::size_t size);
void __wrap_free(void *block);
}

namespace {

enum class Mode { none, once, from };

// Fixed-size bookkeeping: the wrappers must not allocate themselves.
struct Injector {
    bool armed = false;
    Mode mode = Mode::none;
    long fail_at = 0;        // 1-based index of the first allocation to fail
    long calls = 0;          // allocations requested while armed
    long failed = 0;         // failures injected
    long foreign_frees = 0;  // frees of blocks the wrappers never handed out
    std::array<void *, 8192> live{};
    std::size_t live_count = 0;
    bool live_overflow = false;
    // The exported function the running test drives.
    const char *function = "?";
    // Return addresses of allocation calls, with the exported function that
    // reached them: every one seen, and every one that was made to fail.
    struct Site {
        void *address;
        const char *function;
    };
    std::array<Site, 256> sites_seen{};
    std::size_t sites_seen_count = 0;
    std::array<Site, 256> sites_failed{};
    std::size_t sites_failed_count = 0;
};

Injector injector;

void remember_site(std::array<Injector::Site, 256> &sites, std::size_t &count, void *site) {
    for (std::size_t i = 0; i < count; ++i) {
        if (sites[i].address == site && sites[i].function == injector.function) return;
    }
    if (count < sites.size()) sites[count++] = {site, injector.function};
}

// Decides the fate of one allocation requested while armed.
bool fail_this_allocation(void *site) {
    ++injector.calls;
    // Only runs that fail allocations count the sites they reach: a run
    // that fails none (a baseline, or lookups that may not fail) proves
    // nothing about them.
    if (injector.mode != Mode::none)
        remember_site(injector.sites_seen, injector.sites_seen_count, site);
    const bool fail = (injector.mode == Mode::once && injector.calls == injector.fail_at) ||
                      (injector.mode == Mode::from && injector.calls >= injector.fail_at);
    if (fail) {
        ++injector.failed;
        remember_site(injector.sites_failed, injector.sites_failed_count, site);
    }
    return fail;
}

void track(void *block) {
    if (block == nullptr) return;
    if (injector.live_count == injector.live.size()) {
        injector.live_overflow = true;
        return;
    }
    injector.live[injector.live_count++] = block;
}

bool untrack(void *block) {
    for (std::size_t i = 0; i < injector.live_count; ++i) {
        if (injector.live[i] == block) {
            injector.live[i] = injector.live[--injector.live_count];
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" void *__wrap_malloc(std::size_t size) {
    if (!injector.armed) return __real_malloc(size);
    if (fail_this_allocation(__builtin_return_address(0))) return nullptr;
    void *block = __real_malloc(size);
    track(block);
    return block;
}

extern "C" void *__wrap_calloc(std::size_t count, std::size_t size) {
    if (!injector.armed) return __real_calloc(count, size);
    if (fail_this_allocation(__builtin_return_address(0))) return nullptr;
    void *block = __real_calloc(count, size);
    track(block);
    return block;
}

extern "C" void *__wrap_realloc(void *block, std::size_t size) {
    if (!injector.armed) return __real_realloc(block, size);
    if (fail_this_allocation(__builtin_return_address(0))) return nullptr;
    void *moved = __real_realloc(block, size);
    if (moved != nullptr) {
        if (block != nullptr && !untrack(block)) ++injector.foreign_frees;
        track(moved);
    }
    return moved;
}

extern "C" void __wrap_free(void *block) {
    if (injector.armed && block != nullptr && !untrack(block)) ++injector.foreign_frees;
    __real_free(block);
}

namespace {

using cgitest::Entry;
using cgitest::sentinel_byte;
using cgitest::show;

// Arms the injector for one run; nothing in between may use GoogleTest's
// assertions, which can allocate through the wrappers too.
void arm(Mode mode, long fail_at) {
    injector.mode = mode;
    injector.fail_at = fail_at;
    injector.calls = 0;
    injector.failed = 0;
    injector.foreign_frees = 0;
    injector.live_count = 0;
    injector.live_overflow = false;
    injector.armed = true;
}

void disarm() { injector.armed = false; }

const char *mode_name(Mode mode) {
    switch (mode) {
        case Mode::none: return "none";
        case Mode::once: return "once";
        case Mode::from: return "from";
    }
    return "?";
}

// The sanity check behind every scenario: the wrappers see the library.
void expect_wrapped(long allocations, const char *what) {
    EXPECT_GT(allocations, 0) << what << ": no allocation reached the wrappers; is the "
                              << "static library linked with --wrap?";
}

// --- CGI_save_env ---

struct RequestScenario {
    const char *name;
    const char *method = nullptr;
    const char *query = nullptr;
    const char *length = nullptr;
    std::string body;
    bool inject = false;
    const char *injected = nullptr;
    std::vector<Entry> table;
    const char *cookie = nullptr;  // HTTP_COOKIE
    int cookies = 0;               // how many it holds
};

void PrintTo(const RequestScenario &s, std::ostream *os) { *os << s.name; }

// Sets up the request from the empty state, without allocating through the
// wrappers (they are disarmed).
void prepare(const RequestScenario &s) {
    CGI_cleanup();
    cgitest::clear_cgi_environment();
    cgitest::set_env("REQUEST_METHOD", s.method);
    cgitest::set_env("QUERY_STRING", s.query);
    cgitest::set_env("CONTENT_LENGTH", s.length);
    cgitest::set_env("HTTP_COOKIE", s.cookie);
    cgitest::set_stdin(s.body);
    if (s.inject) CGI_set_query(s.injected);
}

// What one armed CGI_save_env (and the CGI_cleanup after it) did.
struct SaveRun {
    int result = -1;
    long calls = 0;
    long failed = 0;
    std::size_t live_after_call = 0;
    std::size_t live_after_cleanup = 0;
    long foreign_frees = 0;
    bool overflow = false;
    bool refused_state = false;
};

// What the allocations of the cookie table's first use count as.
constexpr const char *cookie_lookup = "CGI_number_of_cookies";

SaveRun run_save_env(const RequestScenario &s, Mode mode, long fail_at) {
    prepare(s);
    injector.function = "CGI_save_env";
    SaveRun run;
    arm(mode, fail_at);
    run.result = CGI_save_env();
    run.live_after_call = injector.live_count;
    run.calls = injector.calls;
    run.failed = injector.failed;
    // The intake never touches the cookies; the lookups below take them on
    // first use, which may not fail here (CookieTakeFailure tests that),
    // only be tracked.
    injector.mode = Mode::none;
    injector.function = cookie_lookup;
    char *name = &sentinel_byte;
    char *value = &sentinel_byte;
    CGI_get_name_value_pair(0, &name, &value);
    run.refused_state = CGI_get_query() == nullptr && CGI_number_of_parameters() == 0 &&
                        cgidata == nullptr && name == nullptr && value == nullptr &&
                        CGI_number_of_cookies() == 0 && CGI_get_cookie(0) == nullptr;
    CGI_cleanup();
    run.live_after_cleanup = injector.live_count;
    run.foreign_frees = injector.foreign_frees;
    run.overflow = injector.live_overflow;
    disarm();
    return run;
}

class SaveEnvFailure : public cgitest::CgiTest,
                       public ::testing::WithParamInterface<RequestScenario> {};

TEST_P(SaveEnvFailure, EveryAllocationFailsCleanly) {
    const RequestScenario &s = GetParam();
    const SaveRun baseline = run_save_env(s, Mode::none, 0);
    ASSERT_EQ(baseline.result, CGI_OK);
    expect_wrapped(baseline.calls, s.name);
    EXPECT_EQ(baseline.live_after_cleanup, 0u) << "CGI_cleanup left blocks behind";
    EXPECT_EQ(baseline.foreign_frees, 0);

    long runs = 0;
    for (const Mode mode : {Mode::once, Mode::from}) {
        for (long k = 1;; ++k) {
            SCOPED_TRACE(std::string("mode ") + mode_name(mode) + ", failing allocation " +
                         std::to_string(k));
            const SaveRun run = run_save_env(s, mode, k);
            ASSERT_FALSE(run.overflow);
            if (run.failed == 0) {
                // Past the last allocation: the call succeeds as before.
                EXPECT_EQ(k, baseline.calls + 1) << "allocation count changed between runs";
                EXPECT_EQ(run.result, CGI_OK);
                break;
            }
            ++runs;
            EXPECT_EQ(run.result, CGI_ERR_NOMEM);
            EXPECT_TRUE(run.refused_state) << "a failed call must leave the Refused state";
            EXPECT_EQ(run.live_after_call, 0u) << "the failed call kept or leaked blocks";
            EXPECT_EQ(run.live_after_cleanup, 0u);
            EXPECT_EQ(run.foreign_frees, 0) << "freed a block not allocated through malloc/calloc";

            // The failure left nothing dangling: the same request, parsed again
            // right after the failed call's CGI_cleanup (which forgets an
            // injected query), and again from a fresh environment, gives the
            // whole table.
            cgitest::set_stdin(s.body);
            if (s.inject) CGI_set_query(s.injected);
            ASSERT_EQ(CGI_save_env(), CGI_OK);
            cgitest::expect_table(s.table);
            EXPECT_EQ(CGI_number_of_cookies(), s.cookies);
            CGI_cleanup();
            prepare(s);
            ASSERT_EQ(CGI_save_env(), CGI_OK);
            cgitest::expect_table(s.table);
            EXPECT_EQ(CGI_number_of_cookies(), s.cookies);
            CGI_cleanup();
            if (::testing::Test::HasFailure()) return;
        }
    }
    std::printf("[alloc] CGI_save_env %s: %ld allocations, %ld failing runs\n", s.name,
                baseline.calls, runs);
}

RequestScenario post_many_fields() {
    static std::string length;
    RequestScenario s{.name = "post_many_fields", .method = "POST"};
    for (int i = 0; i < 12; ++i) {
        s.body += "f" + std::to_string(i) + "=%4" + std::to_string(i % 10) + "&";
        s.table.push_back(
            {"f" + std::to_string(i), std::string(1, static_cast<char>(0x40 + i % 10))});
    }
    s.body += "last";
    s.table.push_back({"last", std::nullopt});
    length = std::to_string(s.body.size());
    s.length = length.c_str();
    return s;
}

const RequestScenario request_scenarios[] = {
    {.name = "get_query_string",
     .method = "GET",
     .query = "a=1&b=%41&flag&=v&x=",
     .table = {{"a", "1"}, {"b", "A"}, {"flag", std::nullopt}, {"", "v"}, {"x", ""}}},
    {.name = "get_without_query_string", .method = "GET"},
    {.name = "get_empty_query_string", .method = "GET", .query = ""},
    {.name = "get_lone_ampersand",
     .method = "GET",
     .query = "&",
     .table = {{"", std::nullopt}, {"", std::nullopt}}},
    {.name = "post_body",
     .method = "POST",
     .length = "15",
     .body = "a=1&b=2&c&d=%7e",
     .table = {{"a", "1"}, {"b", "2"}, {"c", std::nullopt}, {"d", "~"}}},
    post_many_fields(),
    {.name = "post_query_string_wins",
     .method = "POST",
     .query = "q=1&r",
     .length = "3",
     .body = "a=1",
     .table = {{"q", "1"}, {"r", std::nullopt}}},
    {.name = "post_body_starting_with_zero_byte",
     .method = "POST",
     .length = "3",
     .body = std::string("\0ab", 3),
     .table = {{std::nullopt, std::nullopt}}},
    {.name = "injected",
     .method = "POST",
     .inject = true,
     .injected = "k=v&w=%20&z",
     .table = {{"k", "v"}, {"w", " "}, {"z", std::nullopt}}},
    {.name = "injected_empty", .inject = true, .injected = ""},
    {.name = "get_with_cookies",
     .method = "GET",
     .query = "a=1",
     .table = {{"a", "1"}},
     .cookie = "sid=abc; theme=\"dark\"; token",
     .cookies = 3},
    {.name = "cookies_without_fields", .method = "GET", .cookie = "sid=abc", .cookies = 1},
    {.name = "post_with_cookies",
     .method = "POST",
     .length = "3",
     .body = "a=1",
     .table = {{"a", "1"}},
     .cookie = "a=1;b=2",
     .cookies = 2},
};

INSTANTIATE_TEST_SUITE_P(Alloc, SaveEnvFailure, ::testing::ValuesIn(request_scenarios),
                         [](const ::testing::TestParamInfo<RequestScenario> &param_info) {
                             return std::string(param_info.param.name);
                         });

// --- CGI_save_form ---

int open_descriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr) ++count;
    if (dir != nullptr) closedir(dir);
    return count;
}

bool folder_is_empty(const char *folder) {
    DIR *dir = opendir(folder);
    bool empty = dir != nullptr;
    while (const dirent *entry = dir != nullptr ? readdir(dir) : nullptr) {
        empty = empty &&
                (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0);
    }
    if (dir != nullptr) closedir(dir);
    return empty;
}

// A form with everything that allocates: a query string's fields, text
// fields (one long enough to grow its value, enough of them to grow the
// table), and two files, one larger than a read of the input.
std::string upload_body() {
    std::string body = "preamble\r\n";
    for (int i = 0; i < 10; ++i) {
        body += "--XyZ\r\nContent-Disposition: form-data; name=\"t" + std::to_string(i) +
                "\"\r\n\r\nvalue " + std::to_string(i) + "\r\n";
    }
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"long\"\r\n\r\n" +
            std::string(70000, 'v') + "\r\n";
    body +=
        "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"C:\\\\a.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        std::string(100000, 'b') + "\r\n";
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"\"\r\n\r\n\r\n";
    return body + "--XyZ--\r\n";
}

struct FormRun {
    int result = -1;
    long calls = 0;
    long failed = 0;
    std::size_t live_after_call = 0;
    std::size_t live_after_cleanup = 0;
    long foreign_frees = 0;
    bool overflow = false;
    bool refused_state = false;
    int fields = 0;
    int files = 0;
    int cookies = 0;
    int descriptors_left = 0;  // open after CGI_cleanup beyond those before
    bool folder_empty = false;
};

class SaveFormFailure : public cgitest::CgiTest {
   protected:
    void SetUp() override {
        cgitest::CgiTest::SetUp();
        char pattern[] = "/tmp/plaincgi-alloc-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        body_ = upload_body();
    }
    void TearDown() override {
        CGI_cleanup();
        rmdir(folder_.c_str());
        cgitest::CgiTest::TearDown();
    }

    FormRun run(Mode mode, long fail_at) {
        CGI_cleanup();
        cgitest::clear_cgi_environment();
        cgitest::set_env("REQUEST_METHOD", "POST");
        cgitest::set_env("QUERY_STRING", "q=1&r=%41");
        cgitest::set_env("CONTENT_TYPE", type_);
        cgitest::set_env("CONTENT_LENGTH", std::to_string(body_.size()).c_str());
        cgitest::set_env("HTTP_COOKIE", "sid=abc; theme=dark");
        cgitest::set_stdin(body_);
        const int descriptors = open_descriptors();
        injector.function = "CGI_save_form";
        FormRun run;
        arm(mode, fail_at);
        CGI_set_upload_dir(folder_.c_str());
        run.result = CGI_save_form();
        run.live_after_call = injector.live_count;
        run.calls = injector.calls;
        run.failed = injector.failed;
        // The lookups below take the cookies on first use; that may not
        // fail here (it has a test of its own), only be tracked.
        injector.mode = Mode::none;
        injector.function = cookie_lookup;
        run.refused_state = CGI_get_query() == nullptr && CGI_number_of_parameters() == 0 &&
                            cgidata == nullptr && CGI_number_of_files() == 0 &&
                            CGI_get_file(0) == nullptr && CGI_number_of_cookies() == 0;
        run.fields = CGI_number_of_parameters();
        run.files = CGI_number_of_files();
        run.cookies = CGI_number_of_cookies();
        CGI_cleanup();
        run.live_after_cleanup = injector.live_count;
        run.foreign_frees = injector.foreign_frees;
        run.overflow = injector.live_overflow;
        disarm();
        run.descriptors_left = open_descriptors() - descriptors;
        run.folder_empty = folder_is_empty(folder_.c_str());
        return run;
    }

    // Fails each allocation in turn, in both modes, and checks that every
    // failure keeps nothing; the clean run gives `fields` and `files`.
    void fail_every_allocation(int fields, int files);

    std::string folder_, body_;
    const char *type_ = "multipart/form-data; boundary=XyZ";
};

TEST_F(SaveFormFailure, EveryAllocationFailsCleanly) { fail_every_allocation(2 + 11, 2); }

// The query's table, then the body's fields added to it.
TEST_F(SaveFormFailure, UrlencodedWithQueryFailsCleanly) {
    type_ = "application/x-www-form-urlencoded";
    body_ = "a=1&b=%41&c";
    fail_every_allocation(2 + 3, 0);
}

void SaveFormFailure::fail_every_allocation(int fields, int files) {
    const FormRun baseline = run(Mode::none, 0);
    ASSERT_EQ(baseline.result, CGI_OK);
    EXPECT_EQ(baseline.fields, fields);
    EXPECT_EQ(baseline.files, files);
    EXPECT_EQ(baseline.cookies, 2);
    expect_wrapped(baseline.calls, "CGI_save_form");
    EXPECT_EQ(baseline.live_after_cleanup, 0u) << "CGI_cleanup left blocks behind";
    EXPECT_EQ(baseline.descriptors_left, 0);
    EXPECT_TRUE(baseline.folder_empty);

    long runs = 0;
    for (const Mode mode : {Mode::once, Mode::from}) {
        for (long k = 1;; ++k) {
            SCOPED_TRACE(std::string("mode ") + mode_name(mode) + ", failing allocation " +
                         std::to_string(k));
            const FormRun failed = run(mode, k);
            ASSERT_FALSE(failed.overflow);
            if (failed.failed == 0) {
                EXPECT_EQ(k, baseline.calls + 1) << "allocation count changed between runs";
                EXPECT_EQ(failed.result, CGI_OK);
                break;
            }
            ++runs;
            EXPECT_EQ(failed.result, CGI_ERR_NOMEM);
            EXPECT_TRUE(failed.refused_state) << "a failed call must leave the Refused state";
            EXPECT_EQ(failed.live_after_call, 0u) << "the failed call kept or leaked blocks";
            EXPECT_EQ(failed.live_after_cleanup, 0u);
            EXPECT_EQ(failed.foreign_frees, 0);
            EXPECT_EQ(failed.descriptors_left, 0) << "a descriptor was left open";
            EXPECT_TRUE(failed.folder_empty) << "a file was left in the upload folder";
            if (::testing::Test::HasFailure()) return;
        }
    }
    // And the next request after all those failures is whole again.
    const FormRun after = run(Mode::none, 0);
    EXPECT_EQ(after.result, CGI_OK);
    EXPECT_EQ(after.files, files);
    std::printf("[alloc] CGI_save_form: %ld allocations, %ld failing runs\n", baseline.calls, runs);
}

// --- CGI_split_namval and CGI_encode ---

// Fails each allocation of `call` in turn, in both modes, until a run no
// longer reaches a failing allocation. `call` runs armed and returns true
// when it reported the failure and kept nothing; the armed run must end
// with no block live. Returns the number of allocations of a clean run.
template <typename Call>
long fail_each_allocation(const char *function, const char *what, Call call) {
    injector.function = function;
    arm(Mode::none, 0);
    const bool clean_ok = call(false);
    const long allocations = injector.calls;
    const std::size_t live = injector.live_count;
    disarm();
    EXPECT_TRUE(clean_ok) << what << " failed without an injected failure";
    EXPECT_EQ(live, 0u) << what << " leaked on success";
    expect_wrapped(allocations, what);
    for (const Mode mode : {Mode::once, Mode::from}) {
        for (long k = 1; k <= allocations + 1; ++k) {
            arm(mode, k);
            const bool handled = call(true);
            const long failed = injector.failed;
            const std::size_t live_after = injector.live_count;
            const long foreign = injector.foreign_frees;
            disarm();
            SCOPED_TRACE(std::string(what) + ", mode " + mode_name(mode) + ", failing allocation " +
                         std::to_string(k));
            EXPECT_EQ(failed > 0, k <= allocations) << "allocation count changed between runs";
            if (failed == 0) break;
            EXPECT_TRUE(handled) << "the failure was not reported, or something was kept";
            EXPECT_EQ(live_after, 0u) << "blocks leaked after the failure";
            EXPECT_EQ(foreign, 0);
        }
    }
    return allocations;
}

TEST(SplitFailure, EveryAllocationFailsCleanly) {
    struct SplitScenario {
        const char *text;
        int count;
    };
    // Names with and without values, an empty field, a count beyond the
    // fields and one short of them.
    for (const SplitScenario &scenario :
         {SplitScenario{"a=1&b&=%41&c=", 4}, SplitScenario{"only", 1}, SplitScenario{"x=1&y", 5},
          SplitScenario{"a=1&b=2&c=3", 2}}) {
        const std::string text = scenario.text;
        std::vector<CGI_namval> entries(static_cast<std::size_t>(scenario.count));
        const long allocations =
            fail_each_allocation("CGI_split_namval", scenario.text, [&](bool expect_failure) {
                for (CGI_namval &entry : entries) entry.name = entry.value = &sentinel_byte;
                const int result = CGI_split_namval(text.c_str(), entries.data(), scenario.count);
                bool all_null = true;
                for (CGI_namval &entry : entries) {
                    all_null = all_null && entry.name == nullptr && entry.value == nullptr;
                    if (entry.name != &sentinel_byte) std::free(entry.name);
                    if (entry.value != &sentinel_byte) std::free(entry.value);
                }
                if (!expect_failure) return result == CGI_OK;
                return result == CGI_ERR_NOMEM && all_null;
            });
        std::printf("[alloc] CGI_split_namval \"%s\": %ld allocations\n", scenario.text,
                    allocations);
    }
}

TEST(EncodeFailure, EveryAllocationFailsCleanly) {
    for (const char *text : {"", "plain", "a b&c=<%>"}) {
        const long allocations = fail_each_allocation("CGI_encode", text, [&](bool expect_failure) {
            char *encoded = CGI_encode(text);
            const bool failed = encoded == nullptr;
            std::free(encoded);
            return expect_failure ? failed : !failed;
        });
        EXPECT_EQ(allocations, 1) << "CGI_encode allocates its result exactly once";
    }
}

// A body shorter than CONTENT_LENGTH is refused after its buffer was
// allocated: the buffer goes, whether its allocation failed or the read
// came up short.
TEST(SaveEnvRefusalFailure, ShortBodyFailsCleanly) {
    const RequestScenario s{
        .name = "post_short_body", .method = "POST", .length = "9", .body = "a=1&b=2"};
    const SaveRun baseline = run_save_env(s, Mode::none, 0);
    EXPECT_EQ(baseline.result, CGI_ERR_LENGTH);
    expect_wrapped(baseline.calls, s.name);
    for (const Mode mode : {Mode::once, Mode::from}) {
        for (long k = 1; k <= baseline.calls; ++k) {
            SCOPED_TRACE(std::string("mode ") + mode_name(mode) + ", failing allocation " +
                         std::to_string(k));
            const SaveRun run = run_save_env(s, mode, k);
            EXPECT_EQ(run.result, CGI_ERR_NOMEM);
            EXPECT_TRUE(run.refused_state);
            EXPECT_EQ(run.live_after_call, 0u);
            EXPECT_EQ(run.foreign_frees, 0);
        }
    }
    EXPECT_TRUE(baseline.refused_state);
    EXPECT_EQ(baseline.live_after_call, 0u) << "the refused body's buffer was kept";
}

// Every other exported function, and the calls of the allocating ones that
// have nothing to allocate for, run with every allocation failing and must
// not have asked for one: then the functions tested above are all the
// library's allocating ones.
// The cookie table is taken on first use, after the intake accepted the
// request. A failed allocation there leaves the request without cookies and
// nothing allocated; the next request takes them as usual.
TEST(CookieTakeFailure, EveryAllocationFailsCleanly) {
    const RequestScenario s{.name = "cookies", .method = "GET", .cookie = "a=1; b=2"};
    for (long k = 1;; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        prepare(s);
        ASSERT_EQ(CGI_save_env(), CGI_OK);
        injector.function = cookie_lookup;
        arm(Mode::from, k);
        const int count = CGI_number_of_cookies();
        const bool found = CGI_find_cookie("a") != nullptr && CGI_find_cookie("a")[0] == '1';
        const long failed = injector.failed;
        CGI_cleanup();
        const std::size_t live = injector.live_count;
        disarm();
        EXPECT_EQ(live, 0u);
        if (failed == 0) {
            EXPECT_EQ(count, 2);
            EXPECT_TRUE(found);
            break;
        }
        EXPECT_EQ(count, 0);
        EXPECT_FALSE(found);
        if (::testing::Test::HasFailure()) return;
    }
    CGI_cleanup();
    cgitest::clear_cgi_environment();
}

TEST(NoAllocation, OtherFunctionsNeverAllocate) {
    struct Probe {
        const char *what;
        void (*call)();
    };
    static char text[] = "a+b%41&Name=VALUE";
    static CGI_namval entries[2];
    const Probe probes[] = {
        {"CGI_decode", [] { CGI_decode(text); }},
        {"CGI_decode(NULL)", [] { CGI_decode(nullptr); }},
        {"CGI_tolower", [] { CGI_tolower(text); }},
        {"CGI_split_namval of an empty text", [] { CGI_split_namval("", entries, 2); }},
        {"CGI_split_namval with count 0", [] { CGI_split_namval("a=1", entries, 0); }},
        {"CGI_set_query", [] { CGI_set_query("a=1&b"); }},
        {"CGI_get_query", [] { (void)CGI_get_query(); }},
        {"CGI_number_of_parameters", [] { (void)CGI_number_of_parameters(); }},
        {"CGI_get_name_value_pair",
         [] {
             char *name = nullptr;
             char *value = nullptr;
             CGI_get_name_value_pair(0, &name, &value);
         }},
        {"CGI_get_value", [] { (void)CGI_get_value("a"); }},
        {"CGI_html_setup", [] { CGI_html_setup("t"); }},
        {"CGI_html_setup_RFC", [] { CGI_html_setup_RFC("t"); }},
        {"CGI_plain_setup", [] { CGI_plain_setup(); }},
        {"CGI_plain_setup_RFC", [] { CGI_plain_setup_RFC(); }},
        {"CGI_xml_setup", [] { CGI_xml_setup(); }},
        {"CGI_content_length_setup", [] { CGI_content_length_setup(12); }},
        {"CGI_content_length_setup_RFC", [] { CGI_content_length_setup_RFC(12); }},
        {"CGI_html_out", [] { CGI_html_out("%s=%d", "n", 1); }},
        {"CGI_print_html_escaped", [] { CGI_print_html_escaped("<a href='x'>&\"\n\r\b"); }},
        {"CGI_print_env", [] { CGI_print_env(); }},
        {"CGI_print_namval", [] { CGI_print_namval(); }},
        {"CGI_html_close", [] { CGI_html_close(); }},
        {"CGI_number_of_cookies", [] { (void)CGI_number_of_cookies(); }},
        {"CGI_get_cookie", [] { (void)CGI_get_cookie(0); }},
        {"CGI_find_cookie", [] { (void)CGI_find_cookie("sid"); }},
        {"CGI_status", [] { CGI_status(404); }},
        {"CGI_status_RFC", [] { CGI_status_RFC(599); }},
        {"CGI_header", [] { CGI_header("X-A", "b"); }},
        {"CGI_header_RFC", [] { CGI_header_RFC("X-A", "b\n"); }},
        {"CGI_set_cookie", [] { CGI_set_cookie("a", "b", nullptr); }},
        {"CGI_set_cookie_RFC",
         [] {
             const CGI_cookie cookie = {.max_age = 60, .path = "/p", .domain = "d"};
             CGI_set_cookie_RFC("a", "b", &cookie);
         }},
        {"CGI_delete_cookie", [] { CGI_delete_cookie("a", nullptr); }},
        {"CGI_delete_cookie_RFC", [] { CGI_delete_cookie_RFC("a", nullptr); }},
        {"CGI_redirect", [] { CGI_redirect("/a?b=<c>"); }},
        {"CGI_redirect_RFC", [] { CGI_redirect_RFC("/a"); }},
        {"CGI_json_setup", [] { CGI_json_setup(); }},
        {"CGI_json_setup_RFC", [] { CGI_json_setup_RFC(); }},
        {"CGI_json_string", [] { CGI_json_string("a\"\x01\xff\xe2\x80\xa8<"); }},
        {"CGI_json_form", [] { CGI_json_form(); }},
        {"CGI_cleanup", [] { CGI_cleanup(); }},
    };
    // A parsed table for the lookups, the pairs dump and the cleanup.
    const RequestScenario s{
        .name = "table", .method = "GET", .query = "a=1&b&c=%3C", .cookie = "sid=1"};
    prepare(s);
    cgitest::set_env("REMOTE_ADDR", "127.0.0.1");
    ASSERT_EQ(CGI_save_env(), CGI_OK);
    // The cookies are taken on first use (CookieTakeFailure below); from
    // then on the lookups only read the table.
    ASSERT_EQ(CGI_number_of_cookies(), 1);
    {
        // The output goes to a file; the C library's own buffers are not the
        // library's allocations and do not reach the wrappers.
        cgitest::StdoutCapture capture;
        for (const Probe &probe : probes) {
            arm(Mode::from, 1);
            probe.call();
            const long calls = injector.calls;
            disarm();
            EXPECT_EQ(calls, 0) << probe.what << " allocated";
        }
        capture.finish();
    }
    std::printf("[alloc] %zu calls of the other exported functions: no allocation\n",
                std::size(probes));
    CGI_cleanup();
    cgitest::clear_cgi_environment();
}

// Every allocation call of the library that the tests reached was made to
// fail at least once; printed per exported function, and as call sites in
// the library's code (an inlined allocation counts once per place it was
// inlined into), so that the count can be compared with the sources.
class AllocationSites : public ::testing::Environment {
   public:
    void TearDown() override {
        for (const char *function :
             {"CGI_save_env", "CGI_save_form", "CGI_split_namval", "CGI_encode"}) {
            std::printf("[alloc] %s: %zu allocation call sites reached, %zu made to fail\n",
                        function, count(injector.sites_seen, injector.sites_seen_count, function),
                        count(injector.sites_failed, injector.sites_failed_count, function));
        }
        std::printf("[alloc] the library: %zu allocation call sites reached, %zu made to fail\n",
                    distinct(injector.sites_seen, injector.sites_seen_count),
                    distinct(injector.sites_failed, injector.sites_failed_count));
        EXPECT_EQ(injector.sites_failed_count, injector.sites_seen_count);
    }

   private:
    static std::size_t count(const std::array<Injector::Site, 256> &sites, std::size_t size,
                             const char *function) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < size; ++i) n += std::strcmp(sites[i].function, function) == 0;
        return n;
    }
    // A site reached from two exported functions (the splitter's copies,
    // from CGI_save_env and CGI_split_namval) counts once.
    static std::size_t distinct(const std::array<Injector::Site, 256> &sites, std::size_t size) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < size; ++i) {
            bool first = true;
            for (std::size_t j = 0; j < i; ++j)
                first = first && sites[j].address != sites[i].address;
            n += first;
        }
        return n;
    }
};

const auto *const allocation_sites [[maybe_unused]] =
    ::testing::AddGlobalTestEnvironment(new AllocationSites);

}  // namespace
