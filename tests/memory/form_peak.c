/* Takes one request with CGI_save_form() at the default limits, asks for
 * its cookies and a string of a JSON body (which makes the decoded copy),
 * and prints its result, the limit that refused it (or -1), the
 * number of fields and of cookies and the process's peak resident memory in
 * KiB: tests/memory/peak_test.py runs
 * it on the worst requests and compares each peak with a GET's. The peak is
 * the kernel's VmHWM, which starts anew with the program (a wait4() count
 * would include the process it was forked from). */
#include <plaincgi.h>
#include <stdio.h>

#include "peak_kib.h"

int main(void) {
    int result = CGI_save_form();
    int cookies = CGI_number_of_cookies();
    (void)CGI_json_get_string("/0");
    printf("%d %d %d %d %ld\n", result, CGI_exceeded_limit(), CGI_number_of_parameters(), cookies,
           peak_kib());
    CGI_cleanup();
    return 0;
}
