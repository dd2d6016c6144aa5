// The echo form of examples/form_cxx.cpp, as a user writes it with GNU
// cgicc, for the side-by-side comparison in docs/cxx.md (scripts/compare-cgicc.sh).
// cgicc has no HTML escaper and never refuses a request, so the program
// brings its own escaper and checks the method and length itself.
#include <cgicc/CgiEnvironment.h>
#include <cgicc/Cgicc.h>
#include <cgicc/HTTPHTMLHeader.h>
#include <cgicc/HTTPStatusHeader.h>

#include <iostream>
#include <string>

namespace {

const char charset[] = "<meta charset=\"utf-8\">\n";

// Makes a single pass and never rereads its own output, so the '&' of an inserted entity is not
// escaped again: "a<b&c" becomes "a&lt;b&amp;c". Both kinds of quote are replaced too, so the
// result also fits inside a quoted attribute.
std::string escaped(const std::string &text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#x27;"; break;
            // Dropping the carriage return makes a CRLF line end give one break: "a\r\nb" becomes
            // "a", "<br/>", a newline and "b".
            case '\r':
            case '\b': break;
            case '\n': out += "<br/>\n"; break;
            default: out += c;
        }
    }
    return out;
}

// The title goes out unescaped, so callers must pass fixed text; page_end closes the body opened
// here.
void page_start(const std::string &title) {
    std::cout << "<html><head><title>" << title << "</title></head><body bgcolor=#ffffff>"
              << charset;
}

void page_end() { std::cout << "</body>\n\n</html>\n"; }

// Both arguments are written unescaped and must be literals. Browsers leave an unticked checkbox
// out of the request, which is why main tests only whether "debug" is present.
void print_form(const std::string &method, const std::string &label) {
    std::cout
        << "<form method=\"" << method << "\" action=\"form_cgicc.cgi\">\n<h2>" << label
        << "</h2>\n"
           "<p><label>Name<br><input name=\"name\" size=\"40\"></label></p>\n"
           "<p><label>Comment<br><textarea name=\"comment\" rows=\"6\" cols=\"40\">"
           "</textarea></label></p>\n"
           "<p><label><input type=\"checkbox\" name=\"debug\" value=\"1\"> debug</label></p>\n"
           "<p><button type=\"submit\">Send with "
        << label << "</button></p>\n</form>\n";
}

}  // namespace

int main() {
    // The constructor does the parsing, and env, method and fields below are references into this
    // object, so it has to live until the page is complete.
    cgicc::Cgicc cgi;
    const cgicc::CgiEnvironment &env = cgi.getEnvironment();
    const std::string &method = env.getRequestMethod();
    // The comparison is exact, so "get", HEAD and an empty method are all refused.
    if (method != "GET" && method != "POST") {
        // HTTPHTMLHeader ends with the blank line that closes the header block, so Status and
        // Allow must be written before it.
        std::cout << "Status: 405 Method Not Allowed\nAllow: GET, POST\n"
                  << cgicc::HTTPHTMLHeader();
        page_start("Request refused");
        std::cout << "<h1>Request refused</h1>\n<p>Only GET and POST requests are accepted.</p>\n";
        page_end();
        return 0;
    }
    if (method == "POST" && env.getContentLength() == 0) {
        std::cout << "Status: 400 Bad Request\n" << cgicc::HTTPHTMLHeader();
        page_start("Request refused");
        std::cout << "<h1>Request refused</h1>\n<p>A POST request needs a form in its body.</p>\n";
        page_end();
        return 0;
    }
    std::cout << cgicc::HTTPHTMLHeader();
    page_start("Echo form");
    const std::vector<cgicc::FormEntry> &fields = *cgi;
    // A GET without a query lands here, as does a POST whose body yields no fields.
    if (fields.empty()) {
        std::cout << "<h1>Echo form</h1>\n<div style=\"display: flex; gap: 4em\">\n";
        print_form("get", "GET");
        print_form("post", "POST");
        std::cout << "</div>\n";
    } else {
        // The method needs no escaping here, since the check above left only GET or POST.
        std::cout << "<h1>Echo</h1>\n<p>" << fields.size() << " field"
                  << (fields.size() == 1 ? "" : "s") << " received with " << method
                  << ".</p>\n<dl>\n";
        // cgicc keeps no difference between "flag" and "flag=": every field
        // has a value.
        for (const cgicc::FormEntry &field : fields)
            std::cout << "<dt>" << escaped(field.getName()) << "</dt>\n<dd>"
                      << escaped(field.getValue()) << "</dd>\n";
        std::cout << "</dl>\n";
        // Only presence counts, so "debug=0" also prints this section.
        if (cgi.getElement("debug") != cgi.getElements().end()) {
            std::cout << "<hr>\nREQUEST_METHOD: " << escaped(method)
                      << "<br>\nQUERY_STRING: " << escaped(env.getQueryString())
                      << "<br>\nREMOTE_HOST: " << escaped(env.getRemoteHost())
                      << "<br>\nREMOTE_ADDR: " << escaped(env.getRemoteAddr())
                      << "<br>\nREMOTE_USER: " << escaped(env.getRemoteUser())
                      << "<br>\nREMOTE_IDENT: " << escaped(env.getRemoteIdent())
                      << "<br>\nCONTENT_TYPE: " << escaped(env.getContentType())
                      << "<br>\nCONTENT_LENGTH: " << env.getContentLength() << "<br>\n<hr>\n<hr>\n";
            for (const cgicc::FormEntry &field : fields)
                std::cout << escaped(field.getName()) << " -- " << escaped(field.getValue())
                          << "<br>\n";
            std::cout << "<hr>\n";
        }
        // The link carries no query, so following it brings the empty field list that shows the
        // forms again.
        std::cout << "<p><a href=\"form_cgicc.cgi\">Back to the forms</a></p>\n";
    }
    page_end();
    return 0;
}
