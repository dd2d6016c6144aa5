// Request intake from end to end. The leading bytes choose the request
// method, whether a query is injected, QUERY_STRING and CONTENT_LENGTH (the
// body's exact length, shorter, longer, or a hostile literal); the rest of
// the input is the body on standard input. Every lookup, the dump of the
// pairs and CGI_cleanup follow, and the outcome is compared with a model of
// the intake rules. Sometimes CGI_save_env runs twice before CGI_cleanup, as a
// program that forgot to clean up would, so the remembered method and query
// and the half-read standard input are covered as well. With the flag's top
// bit, CGI_save_form takes the request instead, within small limits that
// the input chooses: HEAD is a GET, every length, text, field count and
// value is checked against its limit, and a POST gives the query's fields,
// then an urlencoded body's; a body of another type is left unread.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "model.h"
#include "plaincgi.h"
#include "support.h"

// A CONTENT_LENGTH in the gigabytes makes the library ask for that much
// memory before reading. Under AddressSanitizer such a block costs a second
// of shadow bookkeeping, so here the allocator refuses anything above 64 MiB
// instead: the library then reports CGI_ERR_NOMEM, as it does on a 32-bit
// router whose heap has no room for the block.
extern "C" const char *__asan_default_options();
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace {

using OptText = std::optional<std::string>;

constexpr long huge_length = 1L << 26;

fuzz::EnvVar request_method("REQUEST_METHOD");
fuzz::EnvVar query_string("QUERY_STRING");
fuzz::EnvVar content_length("CONTENT_LENGTH");
fuzz::EnvVar http_cookie("HTTP_COOKIE");
fuzz::EnvVar content_type("CONTENT_TYPE");

void put(fuzz::EnvVar &variable, const OptText &value) {
    if (value) {
        variable.set(*value);
    } else {
        variable.unset();
    }
}

// What one CGI_save_env call should give.
struct Outcome {
    int result = CGI_OK;
    bool may_fail_allocation = false;  // CGI_ERR_NOMEM is as good as result
    std::string parsed;                // the text in cgibuffer, without its end
    int limit = -1;                    // the limit that refused, for CGI_save_form
    // An urlencoded body CGI_save_form took, whose fields follow those of
    // `parsed` (the query's) in the table.
    std::optional<std::string> body_fields = std::nullopt;
};

Outcome refused(int result) { return {result, false, ""}; }
Outcome too_large(int limit) { return {CGI_ERR_TOO_LARGE, false, "", limit}; }

// The limits of CGI_save_form that the input chose; 0 keeps the default.
struct Limits {
    std::size_t body = 64u << 20;
    std::size_t text = 2u << 20;
    std::size_t fields = 1000;
    std::size_t field = 1u << 20;
};

// The intake rules, played on the same environment and body.
class Intake {
   public:
    OptText method_env, query_env, length_env;
    bool form_type = true;  // CONTENT_TYPE is urlencoded, in some spelling
    std::string body;

    // Remembered across calls until CGI_cleanup, as the library does.
    OptText method, query;
    std::size_t body_read = 0;

    bool bounded = false;  // CGI_save_form, within these limits
    Limits limits;
    int exceeded = -1;  // the limit that refused, remembered until CGI_cleanup

    void inject(const OptText &text) {
        method = "GET";
        query = text;
    }

    Outcome save_env() {
        const bool post = method.value_or(method_env.value_or("")) == "POST";
        const Outcome taken = bounded && post ? bounded_post() : take();
        const bool bound = bounded && !post && taken.result == CGI_OK;
        const Outcome outcome = bound ? bound_table(taken) : taken;
        if (outcome.limit >= 0) exceeded = outcome.limit;
        return outcome;
    }

    // The library's answer to a body read it could not complete.
    void note_result(const Outcome &expected, int actual) {
        if (expected.may_fail_allocation && actual == CGI_ERR_LENGTH) body_read = body.size();
    }

   private:
    Outcome take() {
        if (!method) method = method_env;
        if (!method) return refused(CGI_ERR_METHOD);
        if (*method == "POST") return post();
        if (*method == "GET" || (bounded && *method == "HEAD")) {
            if (!query) query = query_env;
            return {CGI_OK, false, query ? *query : ""};
        }
        return refused(CGI_ERR_METHOD);
    }

    // CGI_save_form's limits on the table a text gives: the text's length,
    // the number of fields, then each decoded value in order.
    Outcome bound_table(const Outcome &taken) const {
        if (taken.parsed.size() > limits.text) return too_large(CGI_LIMIT_TEXT);
        const int limit = fields_limit(taken.parsed, 0);
        return limit < 0 ? taken : too_large(limit);
    }

    // The limit that the fields of `text` exceed after `before` fields, the
    // count first, then each decoded value in order; -1 when none.
    int fields_limit(const std::string &text, std::size_t before) const {
        if (text.empty()) return -1;
        const int count = model::field_count(text.c_str());
        if (before + static_cast<std::size_t>(count) > limits.fields) return CGI_LIMIT_FIELDS;
        if (text[0] == '\0') return -1;
        for (const model::Entry &entry : model::split(text.c_str(), count)) {
            if (entry.value && entry.value->size() > limits.field) return CGI_LIMIT_FIELD;
        }
        return -1;
    }

    // A POST that CGI_save_form takes: the query's fields first, whatever
    // the type; with an urlencoded type, the body's after them, the texts
    // within one text limit and the fields within one count. A body of any
    // other type is never read, nor its length looked at.
    Outcome bounded_post() {
        if (!method) method = method_env;
        if (!form_type) {
            if (!query) query = query_env;
            return bound_table({CGI_OK, false, query.value_or("")});
        }
        if (!length_env) return refused(CGI_ERR_LENGTH);
        errno = 0;
        const long length = std::strtol(length_env->c_str(), nullptr, 10);
        const bool unreadable = errno == ERANGE && length > 0;
        if (length <= 0) return refused(CGI_ERR_LENGTH);
        const auto wanted = static_cast<std::size_t>(length);
        // A refusal before the body is read reads and drops it.
        const auto dropped = [&](int limit) {
            body_read =
                unreadable || wanted > body.size() - body_read ? body.size() : body_read + wanted;
            return too_large(limit);
        };
        if (unreadable || wanted > limits.body) return dropped(CGI_LIMIT_BODY);
        if (!query) query = query_env;
        const std::string query_text = query.value_or("");
        if (query_text.size() > limits.text) return dropped(CGI_LIMIT_TEXT);
        const int query_limit = fields_limit(query_text, 0);
        if (query_limit >= 0) return dropped(query_limit);
        if (query_text.size() + wanted > limits.text) return dropped(CGI_LIMIT_TEXT);
        if (body.size() - body_read < wanted) {
            body_read = body.size();
            return refused(CGI_ERR_LENGTH);
        }
        const std::string body_text = body.substr(body_read, wanted);
        body_read += wanted;
        const std::size_t before =
            query_text.empty() ? 0
                               : static_cast<std::size_t>(model::field_count(query_text.c_str()));
        const int body_limit = fields_limit(body_text, before);
        if (body_limit >= 0) return too_large(body_limit);
        Outcome outcome{CGI_OK, false, query_text};
        outcome.body_fields = body_text;
        return outcome;
    }

    Outcome post() {
        if (!length_env) return refused(CGI_ERR_LENGTH);
        errno = 0;
        const long length = std::strtol(length_env->c_str(), nullptr, 10);
        // A length no long holds is too large for CGI_save_form.
        const bool unreadable = errno == ERANGE && length > 0;
        if ((unreadable && !bounded) || length <= 0) return refused(CGI_ERR_LENGTH);
        if (static_cast<unsigned long>(length) >= SIZE_MAX) return refused(CGI_ERR_LENGTH);
        if (query) return {CGI_OK, false, *query};
        query = query_env;
        if (query && !query->empty()) return {CGI_OK, false, *query};
        const auto wanted = static_cast<std::size_t>(length);
        if (bounded && (unreadable || wanted > limits.body || wanted > limits.text)) {
            // The body is read and dropped, as far as it goes.
            body_read =
                unreadable || wanted > body.size() - body_read ? body.size() : body_read + wanted;
            return too_large(unreadable || wanted > limits.body ? CGI_LIMIT_BODY : CGI_LIMIT_TEXT);
        }
        const std::size_t left = body.size() - body_read;
        if (left < wanted) {
            if (length >= huge_length) return {CGI_ERR_LENGTH, true, ""};
            body_read = body.size();
            return refused(CGI_ERR_LENGTH);
        }
        Outcome outcome{CGI_OK, false, body.substr(body_read, wanted)};
        body_read += wanted;
        return outcome;
    }
};

bool same(const std::optional<std::vector<model::Byte>> &expected, const char *actual) {
    if (!expected) return actual == nullptr;
    return actual != nullptr && model::matches(*expected, actual);
}

// The value CGI_get_value should find for `name`, walking the table.
char *first_value_named(const char *name) {
    for (int i = 0; i < CGI_number_of_parameters(); ++i) {
        if (cgidata[i].name != nullptr && std::strcmp(cgidata[i].name, name) == 0)
            return cgidata[i].value;
    }
    return nullptr;
}

void check_lookups(const std::string &probe) {
    const int count = CGI_number_of_parameters();
    const int indexes[] = {INT_MIN, -1, count, INT_MAX};
    static char sentinel[] = "sentinel";
    for (const int index : indexes) {
        char *name = sentinel;
        char *value = sentinel;
        CGI_get_name_value_pair(index, &name, &value);
        FUZZ_CHECK(name == nullptr && value == nullptr);
    }
    for (int i = 0; i < count; ++i) {
        char *name = nullptr;
        char *value = nullptr;
        CGI_get_name_value_pair(i, &name, &value);
        FUZZ_CHECK(name == cgidata[i].name && value == cgidata[i].value);
        // Looking every name up is quadratic; the first entries suffice.
        if (i < 64 && name != nullptr) FUZZ_CHECK(CGI_get_value(name) == first_value_named(name));
    }
    FUZZ_CHECK(CGI_get_value(nullptr) == nullptr);
    FUZZ_CHECK(CGI_get_value(probe.c_str()) == first_value_named(probe.c_str()));
}

void check_pairs_dump() {
    fuzz::reset_stdout();
    CGI_print_namval();
    std::string expected = "<hr>\n";
    for (int i = 0; i < CGI_number_of_parameters(); ++i) {
        expected += model::escape_html(cgidata[i].name);
        expected += " -- ";
        expected += model::escape_html(cgidata[i].value);
        expected += "<br>\n";
    }
    expected += "<hr>\n";
    // The dump flushed: all of it has reached the descriptor.
    FUZZ_CHECK(fuzz::stdout_written() == expected);
    fuzz::reset_stdout();
}

// The cookie table: the model's split of the header after an accepted
// request, nothing after a refusal.
void check_cookies(const std::optional<std::string> &header, int result) {
    std::vector<model::Cookie> expected;
    if (header && result == CGI_OK) expected = model::split_cookies(header->c_str());
    FUZZ_CHECK(CGI_number_of_cookies() == static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const CGI_namval *cookie = CGI_get_cookie(static_cast<int>(i));
        FUZZ_CHECK(cookie != nullptr && cookie->name == expected[i].name &&
                   cookie->value == expected[i].value);
    }
}

// The entries a text's fields give in the table: none for an empty text,
// zeroed ones for a text that starts with a zero byte.
std::vector<model::Entry> entries_of(const std::string &text) {
    if (text.empty()) return {};
    const int count = model::field_count(text.c_str());
    if (text[0] == '\0') return std::vector<model::Entry>(static_cast<std::size_t>(count));
    return model::split(text.c_str(), count);
}

// Checks the state one CGI_save_env left against the model's outcome.
void check_parse(const Outcome &expected, int actual, int exceeded) {
    const bool nomem = expected.may_fail_allocation && actual == CGI_ERR_NOMEM;
    FUZZ_CHECK(actual == expected.result || nomem);
    FUZZ_CHECK(CGI_exceeded_limit() == exceeded);
    if (actual != CGI_OK) {
        FUZZ_CHECK(cgidata == nullptr && CGI_number_of_parameters() == 0);
        FUZZ_CHECK(CGI_get_query() == nullptr);
        return;
    }
    const char *parsed = CGI_get_query();
    FUZZ_CHECK(parsed != nullptr);
    FUZZ_CHECK(std::memcmp(parsed, expected.parsed.c_str(), expected.parsed.size() + 1) == 0);
    std::vector<model::Entry> entries = entries_of(expected.parsed);
    if (expected.body_fields) {
        const std::vector<model::Entry> body_entries = entries_of(*expected.body_fields);
        entries.insert(entries.end(), body_entries.begin(), body_entries.end());
    }
    const auto count = static_cast<int>(entries.size());
    FUZZ_CHECK(CGI_number_of_parameters() == count);
    FUZZ_CHECK((cgidata == nullptr) == (count == 0));
    for (int i = 0; i < count; ++i) {
        const auto &entry = entries[static_cast<std::size_t>(i)];
        FUZZ_CHECK(cgidata[i].reserved == 0);
        FUZZ_CHECK(same(entry.name, cgidata[i].name));
        FUZZ_CHECK(same(entry.value, cgidata[i].value));
    }
}

// Releases a table that a second CGI_save_env let go of, as CGI_cleanup
// would have.
void release_table(CGI_namval *table, int count, char *parsed) {
    for (int i = 0; table != nullptr && i < count; ++i) {
        std::free(table[i].name);
        std::free(table[i].value);
    }
    std::free(table);
    std::free(parsed);
}

OptText choose_length(std::uint8_t selector, std::uint8_t amount, const std::string &body,
                      const std::string &literal) {
    const long size = static_cast<long>(body.size());
    switch (selector & 15) {
        case 0: return std::nullopt;
        case 1: return std::to_string(size);
        case 2: return std::to_string(size - 1 - amount);
        case 3: return std::to_string(size + 1 + amount);
        case 4: return "-1";
        case 5: return "2147483647";
        case 6: return "99999999999999999999";
        case 7: return " +12";
        case 8: return "0x10";
        case 9: return "0";
        case 10: return "abc";
        case 11: return " 12";
        case 12: return "12abc";
        case 13: return "4294967296";
        case 14: return "9223372036854775807";
        default: return literal;
    }
}

// The content type by two bits: urlencoded (as the seeds were written
// for), none, urlencoded in odd case with a parameter, or plain text, which
// no intake reads (JSON bodies have a target of their own, json_body).
OptText choose_type(std::uint8_t selector) {
    static const char *const types[] = {"application/x-www-form-urlencoded", nullptr,
                                        "Application/X-WWW-Form-Urlencoded ; charset=UTF-8",
                                        "text/plain"};
    const char *type = types[selector & 3];
    return type == nullptr ? OptText() : OptText(type);
}

OptText choose_method(std::uint8_t selector) {
    static const char *const methods[] = {nullptr, "GET",  "POST", "POST",
                                          "get",   "Post", "HEAD", ""};
    const char *method = methods[selector & 7];
    return method == nullptr ? OptText() : OptText(method);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Reader reader(data, size);
    const std::uint8_t flags = reader.byte();
    const std::uint8_t sources = reader.byte();
    const std::uint8_t amount = reader.byte();
    const std::string query_text = reader.text();
    const std::string injected_text = reader.text();
    const std::string length_text = reader.text();
    const std::string probe = reader.text();

    Intake intake;
    intake.bounded = (flags & 0x80) != 0;
    if (intake.bounded) {
        // Each limit small enough to be reached, or the default.
        const std::uint8_t body_limit = reader.byte(), text_limit = reader.byte();
        const std::uint8_t fields_limit = reader.byte(), field_limit = reader.byte();
        const auto choose = [](std::uint8_t chosen, std::size_t fallback, int limit) {
            if (chosen == 0) return fallback;
            CGI_set_limit(limit, chosen);
            return std::size_t{chosen};
        };
        intake.limits.body = choose(body_limit, intake.limits.body, CGI_LIMIT_BODY);
        intake.limits.text = choose(text_limit, intake.limits.text, CGI_LIMIT_TEXT);
        intake.limits.fields = choose(fields_limit, intake.limits.fields, CGI_LIMIT_FIELDS);
        intake.limits.field = choose(field_limit, intake.limits.field, CGI_LIMIT_FIELD);
    }
    const auto intake_call = [&intake] {
        return intake.bounded ? CGI_save_form() : CGI_save_env();
    };
    intake.body = reader.rest();
    intake.method_env = choose_method(flags);
    switch (sources & 3) {
        case 0: break;
        case 1: intake.query_env = ""; break;
        default: intake.query_env = query_text; break;
    }
    intake.length_env =
        choose_length(static_cast<std::uint8_t>(sources >> 2), amount, intake.body, length_text);
    put(request_method, intake.method_env);
    put(query_string, intake.query_env);
    put(content_length, intake.length_env);
    const OptText type = choose_type(static_cast<std::uint8_t>(sources >> 6));
    intake.form_type = type && type->find("rlencoded") != std::string::npos;
    put(content_type, type);
    fuzz::set_stdin(intake.body);

    const bool inject = (flags & 0x08) != 0;
    const bool inject_null = (flags & 0x10) != 0;
    const bool twice = (flags & 0x20) != 0;
    // The probe text doubles as the Cookie header.
    const std::optional<std::string> cookie_header =
        (flags & 0x40) != 0 ? std::optional<std::string>(probe) : std::nullopt;
    put(http_cookie, cookie_header);
    if (inject) {
        CGI_set_query(inject_null ? nullptr : injected_text.c_str());
        intake.inject(inject_null ? OptText() : OptText(injected_text));
    }

    Outcome expected = intake.save_env();
    int result = intake_call();
    intake.note_result(expected, result);
    check_parse(expected, result, intake.exceeded);
    check_cookies(cookie_header, result);
    check_lookups(probe);
    check_pairs_dump();

    if (twice) {
        CGI_namval *first_table = cgidata;
        const int first_count = CGI_number_of_parameters();
        char *first_parsed = CGI_get_query();
        expected = intake.save_env();
        result = intake_call();
        intake.note_result(expected, result);
        release_table(first_table, first_count, first_parsed);
        check_parse(expected, result, intake.exceeded);
        // The second intake replaced the first cookie table.
        check_cookies(cookie_header, result);
        check_lookups(probe);
        check_pairs_dump();
    }

    CGI_cleanup();
    fuzz::check_empty_state();
    FUZZ_CHECK(CGI_number_of_cookies() == 0);
    FUZZ_CHECK(CGI_exceeded_limit() == -1);
    CGI_cleanup();
    fuzz::check_empty_state();
    http_cookie.unset();

    // The method and query are forgotten too: a plain GET now sees no query.
    request_method.set("GET");
    query_string.unset();
    FUZZ_CHECK(CGI_save_env() == CGI_OK);
    FUZZ_CHECK(CGI_get_query() != nullptr && CGI_get_query()[0] == '\0');
    CGI_cleanup();
    fuzz::check_empty_state();
    fuzz::reset_stdout();
    return 0;
}
