// plaincgi.hpp - a header-only C++17 view of plaincgi.
//
// Nothing here is compiled into the library: the view is inline code over
// the C functions of plaincgi.h, needs no exceptions and no run-time type
// information, and allocates nothing itself.
//
//     int main() {
//         plaincgi::request request;          // intake
//         if (!request) return plaincgi::status(400), plaincgi::plain_setup(), 0;
//         plaincgi::html_setup("Hello");
//         if (auto name = request.get("name")) ...   // std::optional<std::string_view>
//         for (const plaincgi::field &field : request.fields()) ...
//     }                                       // CGI_cleanup()
//
// Every std::string_view a lookup hands out points into the library's
// tables and is valid while the request object lives.
#ifndef PLAINCGI_HPP
#define PLAINCGI_HPP

#include <plaincgi.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

namespace plaincgi {

// One form field; a field sent without '=' has no value.
struct field {
    std::string_view name;
    std::optional<std::string_view> value;
};

// One cookie of the request.
struct cookie {
    std::string_view name;
    std::string_view value;
};

// One uploaded file (see CGI_file); an out-of-range one has fd -1.
struct file {
    std::string_view name;
    std::string_view filename;
    std::string_view type;
    std::uint64_t size = 0;
    int fd = -1;
};

namespace detail {

inline std::optional<std::string_view> optional_text(const char *text) noexcept {
    if (text == nullptr) return std::nullopt;
    return std::string_view(text);
}

inline field field_at(int index) noexcept {
    char *name = nullptr;
    char *value = nullptr;
    CGI_get_name_value_pair(index, &name, &value);
    return {name == nullptr ? std::string_view() : std::string_view(name), optional_text(value)};
}

inline cookie cookie_at(int index) noexcept {
    const CGI_namval *entry = CGI_get_cookie(index);
    if (entry == nullptr) return {};
    return {entry->name, entry->value};
}

// The items 0 to Count() - 1 of a table, by value, for range-for.
template <typename Item, Item (*At)(int), int (*Count)()>
class table {
   public:
    class iterator {
       public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Item;

        explicit iterator(int index) noexcept : index_(index) {}
        Item operator*() const noexcept { return At(index_); }
        iterator &operator++() noexcept {
            ++index_;
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const iterator &other) const noexcept { return index_ == other.index_; }
        bool operator!=(const iterator &other) const noexcept { return index_ != other.index_; }

       private:
        int index_;
    };

    iterator begin() const noexcept { return iterator(0); }
    iterator end() const noexcept { return iterator(Count()); }
    std::size_t size() const noexcept { return static_cast<std::size_t>(Count()); }
    bool empty() const noexcept { return Count() == 0; }
    // Item `index`; out of range, an empty item.
    Item operator[](std::size_t index) const noexcept {
        return At(index < size() ? static_cast<int>(index) : -1);
    }
};

// The values of the fields named `name`, in request order: an input range
// over CGI_get_next_value(). Fields without '=' are skipped.
class values_range {
   public:
    class iterator {
       public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        iterator() noexcept = default;  // the end
        explicit iterator(const char *name) noexcept : name_(name) { ++*this; }
        std::string_view operator*() const noexcept { return value_; }
        iterator &operator++() noexcept {
            value_ = name_ == nullptr ? nullptr : CGI_get_next_value(name_, &position_);
            return *this;
        }
        // Each value is a text of its own, so its address names it.
        bool operator==(const iterator &other) const noexcept { return value_ == other.value_; }
        bool operator!=(const iterator &other) const noexcept { return value_ != other.value_; }

       private:
        const char *name_ = nullptr;
        int position_ = 0;
        const char *value_ = nullptr;
    };

    explicit values_range(const char *name) noexcept : name_(name) {}
    iterator begin() const noexcept { return iterator(name_); }
    iterator end() const noexcept { return iterator(); }

   private:
    const char *name_;
};

inline file file_at(int index) noexcept {
    const CGI_file *entry = CGI_get_file(index);
    if (entry == nullptr) return {};
    return {entry->name, entry->filename, entry->type, entry->size, entry->fd};
}

inline int field_count() noexcept { return CGI_number_of_parameters(); }
inline int cookie_count() noexcept { return CGI_number_of_cookies(); }
inline int file_count() noexcept { return CGI_number_of_files(); }

}  // namespace detail

using fields_view = detail::table<field, detail::field_at, detail::field_count>;
using cookies_view = detail::table<cookie, detail::cookie_at, detail::cookie_count>;
using files_view = detail::table<file, detail::file_at, detail::file_count>;
using values_view = detail::values_range;

// The current request: the constructor takes it in (CGI_save_form: the
// form, uploaded files and cookies), the destructor releases it (CGI_cleanup, which also flushes
// the answer). One request object at a time, as the library serves one request at a time.
class request {
   public:
    request() noexcept : result_(CGI_save_form()) {}
    ~request() { CGI_cleanup(); }
    request(const request &) = delete;
    request &operator=(const request &) = delete;

    // CGI_OK, or why the request was refused (CGI_ERR_METHOD, ...).
    int result() const noexcept { return result_; }
    explicit operator bool() const noexcept { return result_ == CGI_OK; }
    // The result as CGI_strerror() words it, and the CGI_LIMIT_* that
    // refused a request too large (CGI_exceeded_limit()).
    const char *error() const noexcept { return CGI_strerror(result_); }
    int exceeded_limit() const noexcept { return CGI_exceeded_limit(); }

    // CGI_OK when the request may change state, else CGI_ERR_ORIGIN, to be
    // answered with 403 (CGI_check_origin(); see trust_origin()).
    int check_origin() const noexcept { return CGI_check_origin(); }

    // The first field `name` read strictly, as CGI_get_integer() and
    // CGI_get_choice() read it: CGI_OK and the output set, or
    // CGI_ERR_MISSING or CGI_ERR_INVALID and the output untouched.
    int integer(const char *name, long long min, long long max, long long &value) const noexcept {
        return CGI_get_integer(name, min, max, &value);
    }
    int choice(const char *name, const char *const *choices, int &index) const noexcept {
        return CGI_get_choice(name, choices, &index);
    }

    // The JSON body's values by JSON Pointer ("/a/0"), as the CGI_json_*()
    // functions read them: the type (CGI_JSON_*, or -1 where none is), the
    // typed getters (CGI_OK and the output set, or CGI_ERR_MISSING or
    // CGI_ERR_INVALID and the output untouched), the count of an array or
    // object (-1 for anything else), and an object's member names by index.
    int json_type(const char *pointer) const noexcept { return CGI_json_type(pointer); }
    std::optional<std::string_view> json_string(const char *pointer) const noexcept {
        const char *text = CGI_json_get_string(pointer);
        return text == nullptr ? std::nullopt : std::optional<std::string_view>(text);
    }
    int json_integer(const char *pointer, long long min, long long max,
                     long long &value) const noexcept {
        return CGI_json_get_integer(pointer, min, max, &value);
    }
    int json_bool(const char *pointer, bool &value) const noexcept {
        int truth = 0;
        const int status = CGI_json_get_bool(pointer, &truth);
        if (status == CGI_OK) value = truth != 0;
        return status;
    }
    int json_choice(const char *pointer, const char *const *choices, int &index) const noexcept {
        return CGI_json_get_choice(pointer, choices, &index);
    }
    int json_count(const char *pointer) const noexcept { return CGI_json_count(pointer); }
    std::optional<std::string_view> json_member(const char *pointer, int index) const noexcept {
        const char *name = CGI_json_member(pointer, index);
        return name == nullptr ? std::nullopt : std::optional<std::string_view>(name);
    }

    // Every value of the fields named `name`, in order (a checkbox group, a
    // multiple select); `name` must outlive the range.
    values_view values(const char *name) const noexcept { return values_view(name); }

    // The value of the first field named `name`; none when there is no such
    // field or it came without '='.
    std::optional<std::string_view> get(std::string_view name) const noexcept {
        for (const field &item : fields()) {
            if (item.name == name) return item.value;
        }
        return std::nullopt;
    }
    // Whether a field named `name` came, with or without a value.
    bool has(std::string_view name) const noexcept {
        for (const field &item : fields()) {
            if (item.name == name) return true;
        }
        return false;
    }
    // The value of the first cookie named `name`.
    std::optional<std::string_view> cookie(std::string_view name) const noexcept {
        for (const plaincgi::cookie &item : cookies()) {
            if (item.name == name) return item.value;
        }
        return std::nullopt;
    }
    // The text that was parsed, as received; empty when there was none.
    std::string_view query() const noexcept {
        const char *text = CGI_get_query();
        return text == nullptr ? std::string_view() : std::string_view(text);
    }

    // The first file of the field `name`.
    std::optional<plaincgi::file> file(std::string_view name) const noexcept {
        for (const plaincgi::file &item : files()) {
            if (item.name == name) return item;
        }
        return std::nullopt;
    }

    fields_view fields() const noexcept { return {}; }
    cookies_view cookies() const noexcept { return {}; }
    files_view files() const noexcept { return {}; }

   private:
    int result_;
};

// Lets requests from `origin` ("scheme://host[:port]" as browsers send it, a
// text that lives until the request ends) change state; CGI_OK, or
// CGI_ERR_INVALID or CGI_ERR_TOO_LARGE (CGI_trust_origin()).
inline int trust_origin(const char *origin) noexcept { return CGI_trust_origin(origin); }

// --- output: thin wrappers over the emitters ---

// Which line ends a header block gets: LF, or CR LF (the _RFC forms).
enum class line_ends { lf, crlf };

inline void html_setup(const char *title = nullptr, line_ends ends = line_ends::lf) noexcept {
    ends == line_ends::lf ? CGI_html_setup(title) : CGI_html_setup_RFC(title);
}
inline void plain_setup(line_ends ends = line_ends::lf) noexcept {
    ends == line_ends::lf ? CGI_plain_setup() : CGI_plain_setup_RFC();
}
inline void json_setup(line_ends ends = line_ends::lf) noexcept {
    ends == line_ends::lf ? CGI_json_setup() : CGI_json_setup_RFC();
}
inline void html_close() noexcept { CGI_html_close(); }

// Headers before a *_setup(): CGI_OK, or CGI_ERR_HEADER with nothing written.
inline int status(int code, line_ends ends = line_ends::lf) noexcept {
    return ends == line_ends::lf ? CGI_status(code) : CGI_status_RFC(code);
}
inline int header(const char *name, const char *value, line_ends ends = line_ends::lf) noexcept {
    return ends == line_ends::lf ? CGI_header(name, value) : CGI_header_RFC(name, value);
}
inline int set_cookie(const char *name, const char *value, const CGI_cookie *attributes = nullptr,
                      line_ends ends = line_ends::lf) noexcept {
    return ends == line_ends::lf ? CGI_set_cookie(name, value, attributes)
                                 : CGI_set_cookie_RFC(name, value, attributes);
}
inline int delete_cookie(const char *name, const CGI_cookie *attributes = nullptr,
                         line_ends ends = line_ends::lf) noexcept {
    return ends == line_ends::lf ? CGI_delete_cookie(name, attributes)
                                 : CGI_delete_cookie_RFC(name, attributes);
}
inline int redirect(const char *url, line_ends ends = line_ends::lf) noexcept {
    return ends == line_ends::lf ? CGI_redirect(url) : CGI_redirect_RFC(url);
}

// Bytes written as given (markup the program chose, zero bytes included)
// into the library's buffer, which goes out when it fills and when the
// request ends: a page of many pieces costs a few writes, not one each.
inline void write(std::string_view text) noexcept { CGI_write(text.data(), text.size()); }
// Text HTML-escaped. Any string view will do; a zero byte in it, which a C
// text cannot hold, is left out.
inline void write_escaped(std::string_view text) noexcept {
    char chunk[512];
    std::size_t filled = 0;
    for (const char byte : text) {
        if (byte != '\0') chunk[filled++] = byte;
        if (filled == sizeof chunk - 1) {
            chunk[filled] = '\0';
            CGI_print_html_escaped(chunk);
            filled = 0;
        }
    }
    chunk[filled] = '\0';
    CGI_print_html_escaped(chunk);
}
inline void write_escaped(const char *text) noexcept { CGI_print_html_escaped(text); }
// A JSON string (null writes null), and the form table as one JSON array.
inline void write_json(const char *text) noexcept { CGI_json_string(text); }
inline void write_json_form() noexcept { CGI_json_form(); }

}  // namespace plaincgi

#endif
