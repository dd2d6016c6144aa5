/* Must not compile with -Werror=format: CGI_html_out carries the printf
 * format attribute, so a mismatched argument is caught where it is called. */
#include <plaincgi.h>

void print_count(const char *count);
void print_count(const char *count) { CGI_html_out("%d items", count); }
