// CGI_save_form(), the bounded intake: it chooses how to take the request by
// its method and its type, within the limits of CGI_set_limit(), and keeps
// nothing of a request it refuses.
#include <cstdlib>
#include <cstring>

#include "file_store.h"
#include "io.h"
#include "json_reader.h"
#include "multipart.h"
#include "plaincgi.h"
#include "state.h"
#include "table.h"

namespace plaincgi {
namespace {

// A POST's body becomes fields when its type says it is a form, and the
// JSON document when it says JSON; any other body (plain text, no type at
// all) is left unread for the program, and only the query's fields are
// taken.
int take_post(const char *content_type) {
    if (content_type == nullptr) content_type = "";
    const char *parameters = after_media_type(content_type, "multipart/form-data");
    if (parameters != nullptr) return take_multipart(parameters);
    if (after_media_type(content_type, "application/x-www-form-urlencoded") != nullptr)
        return take_urlencoded();
    if (is_json_type(content_type)) return take_json();
    std::size_t text_length = 0;
    return take_query_fields(&text_length);
}

// Takes a POST; after a refusal nothing of it is kept.
int save_post(const char *method) {
    state.cgimethod = method;
    state.cgicount = 0;
    cgidata = nullptr;
    state.cgibuffer = nullptr;
    const int status = take_post(io::env("CONTENT_TYPE"));
    state.request_taken = status == CGI_OK;
    if (status != CGI_OK) {
        release_table();
        release_buffer();
        release_files();
    }
    return status;
}

}  // namespace
}  // namespace plaincgi

using namespace plaincgi;

// GET and HEAD, and whatever else the method is, go to the intake of
// CGI_save_env, which reads the query and refuses other methods; the limits
// apply to it while state.bounded_intake is set.
extern "C" PLAINCGI_API int CGI_save_form(void) {
    const char *method = state.cgimethod != nullptr ? state.cgimethod : io::env("REQUEST_METHOD");
    state.bounded_intake = true;
    const int status =
        method == nullptr || std::strcmp(method, "POST") != 0 ? CGI_save_env() : save_post(method);
    state.bounded_intake = false;
    return status;
}
