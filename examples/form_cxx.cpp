// The echo form of form.c, written against the C++ view plaincgi.hpp: a GET
// form and a POST form side by side, both sending their fields back to this
// program, which answers with every field it received, HTML-escaped. A field
// named "debug" adds the CGI environment and the decoded pairs below the
// echo.
#include <plaincgi.hpp>

#include <cstdlib>
#include <string_view>

namespace {

// Browsers look for the character set in the first kilobyte of the page, and
// with it they send the forms' fields as UTF-8.
constexpr std::string_view charset = "<meta charset=\"utf-8\">\n";

// Writes markup as given into the library's buffer, which goes out when it
// fills and when the request ends.
void put(std::string_view markup) { plaincgi::write(markup); }

// A refused request gets the status that CGI_http_status() gives its code
// before the header block (a 405 with the methods this program takes), and
// a page that names the code and the library's text for it.
void print_refusal(int result) {
    plaincgi::status(CGI_http_status(result));
    if (result == CGI_ERR_METHOD) plaincgi::header("Allow", "GET, HEAD, POST");
    plaincgi::html_setup("Request refused");
    put(charset);
    CGI_html_out("<h1>Request refused</h1>\n<p>Code %d: %s.</p>\n", result, CGI_strerror(result));
    plaincgi::html_close();
}

void print_form(std::string_view method, std::string_view label) {
    put("<form method=\"");
    put(method);
    put("\" action=\"form_cxx.cgi\">\n<h2>");
    put(label);
    put("</h2>\n"
        "<p><label>Name<br><input name=\"name\" size=\"40\"></label></p>\n"
        "<p><label>Comment<br><textarea name=\"comment\" rows=\"6\" cols=\"40\">"
        "</textarea></label></p>\n"
        "<p><label><input type=\"checkbox\" name=\"debug\" value=\"1\"> debug</label></p>\n"
        "<p><button type=\"submit\">Send with ");
    put(label);
    put("</button></p>\n</form>\n");
}

void print_forms() {
    put("<h1>Echo form</h1>\n<div style=\"display: flex; gap: 4em\">\n");
    print_form("get", "GET");
    print_form("post", "POST");
    put("</div>\n");
}

// Every field in the order it came, the repeated and the empty ones too.
void print_echo(const plaincgi::request &request) {
    const std::size_t count = request.fields().size();
    // The request was accepted, so the method is exactly GET, HEAD or POST.
    CGI_html_out("<h1>Echo</h1>\n<p>%zu field%s received with %s.</p>\n<dl>\n", count,
                 count == 1 ? "" : "s", std::getenv("REQUEST_METHOD"));
    for (const plaincgi::field &field : request.fields()) {
        put("<dt>");
        plaincgi::write_escaped(field.name);
        if (field.value) {
            put("</dt>\n<dd>");
            plaincgi::write_escaped(*field.value);
            put("</dd>\n");
        } else {
            put("</dt>\n<dd><i>(no value)</i></dd>\n");
        }
    }
    put("</dl>\n");
    if (request.get("debug")) {
        CGI_print_env();
        CGI_print_namval();
    }
    put("<p><a href=\"form_cxx.cgi\">Back to the forms</a></p>\n");
}

}  // namespace

int main() {
    const plaincgi::request request;
    if (!request) {
        print_refusal(request.result());
        return 0;
    }
    plaincgi::html_setup("Echo form");
    put(charset);
    if (request.fields().empty())
        print_forms();
    else
        print_echo(request);
    plaincgi::html_close();
    return 0;
}
