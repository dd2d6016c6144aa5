/* Pins the layout of CGI_namval, which programs read through cgidata and
 * which therefore is ABI: a 32-bit reserved word, then the name and value
 * pointers, in that order and with no other padding than the name pointer's
 * alignment asks for. On every 32-bit target that is 12 bytes with the
 * fields at 0, 4 and 8.
 *
 * The compile-time half checks what a C compiler makes of the header; the
 * run-time half checks that the library (compiled as C++) builds its table
 * with the same layout, by reading the table's bytes at the pinned offsets. */
#include <plaincgi.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define POINTER_SIZE sizeof(char *)
/* The name pointer follows the reserved word at the pointer's alignment. */
#define NAME_OFFSET (_Alignof(char *) > 4 ? _Alignof(char *) : 4)
#define VALUE_OFFSET (NAME_OFFSET + POINTER_SIZE)
#define RECORD_SIZE (VALUE_OFFSET + POINTER_SIZE)

_Static_assert(_Generic(((CGI_namval *)0)->reserved, uint32_t: 1, default: 0),
               "reserved is a uint32_t");
_Static_assert(sizeof(((CGI_namval *)0)->reserved) == 4, "reserved is 32 bits");
_Static_assert(_Generic(((CGI_namval *)0)->name, char *: 1, default: 0), "name is a char *");
_Static_assert(_Generic(((CGI_namval *)0)->value, char *: 1, default: 0), "value is a char *");
_Static_assert(offsetof(CGI_namval, reserved) == 0, "reserved comes first");
_Static_assert(offsetof(CGI_namval, name) == NAME_OFFSET, "name follows reserved");
_Static_assert(offsetof(CGI_namval, value) == VALUE_OFFSET, "value follows name");
_Static_assert(sizeof(CGI_namval) == RECORD_SIZE, "no trailing padding");
_Static_assert(sizeof(char *) != 4 || (sizeof(CGI_namval) == 12 && offsetof(CGI_namval, name) == 4 &&
                                       offsetof(CGI_namval, value) == 8),
               "12 bytes with fields at 0, 4, 8 on a 32-bit target");
_Static_assert(sizeof(char *) != 8 || (sizeof(CGI_namval) == 24 && offsetof(CGI_namval, name) == 8 &&
                                       offsetof(CGI_namval, value) == 16),
               "24 bytes with fields at 0, 8, 16 on a 64-bit target");

static int failures;

static void expect(int condition, const char *what, size_t entry) {
    if (!condition) {
        fprintf(stderr, "entry %zu: %s\n", entry, what);
        ++failures;
    }
}

static char *pointer_at(const unsigned char *record, size_t offset) {
    char *pointer;
    memcpy(&pointer, record + offset, sizeof pointer);
    return pointer;
}

int main(void) {
    /* Entry 1 has no '=' and so a null value; entry 2 an empty one. */
    static const struct {
        const char *name;
        const char *value;
    } expected[] = {{"a", "1"}, {"flag", NULL}, {"empty", ""}, {"long name", "x!"}};
    const size_t count = sizeof expected / sizeof expected[0];

    CGI_set_query("a=1&flag&empty=&long+name=x%21");
    if (CGI_save_env() != CGI_OK || CGI_number_of_parameters() != (int)count || cgidata == NULL) {
        fprintf(stderr, "the query did not parse into %zu entries\n", count);
        return 1;
    }

    const unsigned char *table = (const unsigned char *)cgidata;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char *record = table + i * RECORD_SIZE;
        uint32_t reserved;
        memcpy(&reserved, record, sizeof reserved);
        expect(reserved == 0, "reserved word is not zero", i);

        char *name;
        char *value;
        CGI_get_name_value_pair((int)i, &name, &value);
        expect(pointer_at(record, NAME_OFFSET) == name, "name is not at its offset", i);
        expect(pointer_at(record, VALUE_OFFSET) == value, "value is not at its offset", i);
        expect(name != NULL && strcmp(name, expected[i].name) == 0, "wrong name", i);
        expect(expected[i].value == NULL ? value == NULL
                                         : value != NULL && strcmp(value, expected[i].value) == 0,
               "wrong value", i);
    }
    CGI_cleanup();

    printf("CGI_namval: %zu bytes, reserved at 0, name at %zu, value at %zu: %s\n",
           sizeof(CGI_namval), (size_t)NAME_OFFSET, (size_t)VALUE_OFFSET,
           failures == 0 ? "ok" : "MISMATCH");
    return failures == 0 ? 0 : 1;
}
