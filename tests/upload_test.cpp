// The multipart intake: what a body becomes (table and file records), every
// refusal and limit, bodies cut at every point of the input's first chunk,
// and what is left in the upload folder and the descriptor table afterwards.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/cgi_test.h"

namespace {

using cgitest::show;

// The input's first chunk: 256 KiB, of which the intake's own CR LF before
// the body takes two.
constexpr std::size_t first_chunk = (256u << 10) - 2;

// The count includes ".", ".." and the descriptor opendir() itself holds. That surplus is the same
// on each call, so only the difference between two results means anything.
int open_descriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr) ++count;
    if (dir != nullptr) closedir(dir);
    return count;
}

std::vector<std::string> folder_entries(const std::string &folder) {
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    // A null entry ends the loop, and a folder that could not be opened takes the same way out,
    // giving an empty list.
    while (dirent *entry = dir != nullptr ? readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (dir != nullptr) closedir(dir);
    return names;
}

// Reads from the descriptor's current offset and leaves it at the end, so a second call on the
// same descriptor returns nothing.
std::string read_all(int fd) {
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

// The table and the files in one text: "field NAME=VALUE" lines (VALUE "-"
// for none), then "file NAME FILENAME TYPE SIZE [CONTENT]" lines.
std::string describe() {
    // Reading the files moves their offsets, so call this once per request; a second call would
    // show the same sizes with empty contents.
    std::string text;
    for (int i = 0; i < CGI_number_of_parameters(); ++i) {
        // A null value shows as "-" and an empty one as nothing after the "=", so a bare flag
        // differs from a field sent empty.
        text += "field " + std::string(cgidata[i].name) + "=" +
                (cgidata[i].value != nullptr ? cgidata[i].value : "-") + "\n";
    }
    for (int i = 0; i < CGI_number_of_files(); ++i) {
        const CGI_file *file = CGI_get_file(i);
        // The size comes from the record and the content from the descriptor, so a disagreement
        // between the two shows up in the text.
        text += "file " + std::string(file->name) + " " + file->filename + " " + file->type + " " +
                std::to_string(file->size) + " [" + read_all(file->fd) + "]\n";
    }
    return text;
}

// A part of a body with the boundary XyZ.
std::string part(const std::string &headers, const std::string &content) {
    // The last CR LF belongs to the delimiter that follows, not to the content: a part with the
    // content "PNG" is stored as 3 bytes.
    return "--XyZ\r\n" + headers + "\r\n\r\n" + content + "\r\n";
}
// The value goes in as it is, without percent-encoding, and may hold line ends or zero bytes.
std::string field(const std::string &name, const std::string &value) {
    return part("Content-Disposition: form-data; name=\"" + name + "\"", value);
}
// Has no CR LF of its own in front: it relies on the one that ends the part before it. The tests
// append it themselves, which lets a case leave the body unfinished.
const std::string end = "--XyZ--\r\n";

class UploadTest : public cgitest::CgiTest {
   protected:
    void SetUp() override {
        cgitest::CgiTest::SetUp();
        char pattern[] = "/tmp/plaincgi-upload-test.XXXXXX";
        // mkdtemp() writes the final name over the X's, so the pattern has to be a modifiable
        // array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // Taken last, once standard input has been replaced, so that the tear-down compares
        // against the state in which the test body begins.
        descriptors_ = open_descriptors();
    }
    void TearDown() override {
        // Stored files stay open until this call, so it has to come before the descriptors are
        // counted.
        CGI_cleanup();
        // However the request ended, nothing of it is left open or on disk.
        EXPECT_EQ(open_descriptors(), descriptors_);
        EXPECT_TRUE(folder_entries(folder_).empty());
        // Removes only an empty folder, so a test that gives a file a name in it must unlink that
        // name itself.
        rmdir(folder_.c_str());
        cgitest::CgiTest::TearDown();
    }

    // Runs CGI_save_form on a multipart POST of `body`.
    int post(const std::string &body,
             const char *content_type = "multipart/form-data; boundary=XyZ",
             const char *length = nullptr) {
        cgitest::set_env("REQUEST_METHOD", "POST");
        cgitest::set_env("CONTENT_TYPE", content_type);
        const std::string body_length = std::to_string(body.size());
        // A given length replaces the true one, so a case can claim more or less than the body
        // holds, or leave bytes behind the body unread.
        cgitest::set_env("CONTENT_LENGTH", length != nullptr ? length : body_length.c_str());
        cgitest::set_stdin(body);
        // Set on each call, so that a test can clean up and post again without setting the folder
        // itself. QUERY_STRING is left alone, which lets a test set it beforehand.
        CGI_set_upload_dir(folder_.c_str());
        return CGI_save_form();
    }

    std::string folder_;
    int descriptors_ = 0;
};

struct ShapeCase {
    const char *name;
    std::string body;
    // The exact text describe() has to return for the body.
    std::string described;
    const char *content_type = "multipart/form-data; boundary=XyZ";
};

// GoogleTest finds this overload by the argument's type and prints the short name instead of a
// dump of the whole case.
void PrintTo(const ShapeCase &c, std::ostream *os) { *os << c.name; }

class ShapeTest : public UploadTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ShapeTest, GivesTheFieldsAndFiles) {
    const ShapeCase &c = GetParam();
    ASSERT_EQ(post(c.body, c.content_type), CGI_OK);
    // Both sides go through show(), so a stray CR, LF or byte such as 0xFF is readable in a
    // failure message.
    EXPECT_EQ(show(describe()), show(c.described));
    // Without a query string the parsed text is empty, never null.
    ASSERT_NE(CGI_get_query(), nullptr);
    EXPECT_STREQ(CGI_get_query(), "");
}

const std::string file_headers = "Content-Disposition: form-data; name=\"up\"; filename=\"a.txt\"";
const char *const disposition = "Content-Disposition: form-data; name=x";

INSTANTIATE_TEST_SUITE_P(
    Upload, ShapeTest,
    ::testing::Values(
        ShapeCase{"field_and_file",
                  field("a", "1") + part(file_headers + "\r\nContent-Type: image/png", "PNG") + end,
                  "field a=1\nfile up a.txt image/png 3 [PNG]\n"},
        ShapeCase{"values_keep_every_byte_but_zero",
                  field("t", "x\r\n--XyZz\r\n--Xy\r\n-- y\r\n\xff") + end,
                  "field t=x\r\n--XyZz\r\n--Xy\r\n-- y\r\n\xff\n"},
        ShapeCase{"file_keeps_line_ends_and_near_misses",
                  part(file_headers, "\r\n--XyZ-\r\n--XyZZ\r\n\r\n--") + end,
                  "file up a.txt text/plain 22 [\r\n--XyZ-\r\n--XyZZ\r\n\r\n--]\n"},
        ShapeCase{"preamble_epilogue_and_padding",
                  "ignored\r\n--XyZ \t\r\nContent-Disposition: form-data; name=a\r\n\r\n1"
                  "\r\n--XyZ--\r\nepilogue --XyZ\r\n",
                  "field a=1\n"},
        ShapeCase{"repeated_names_in_order",
                  field("a", "1") + field("b", "") + field("a", "2") + end,
                  "field a=1\nfield b=\nfield a=2\n"},
        ShapeCase{"parameters_in_any_order_and_case",
                  part("content-disposition: Form-Data; FILENAME=b.bin; Name=\"up\"\r\n"
                       "CONTENT-TYPE:  application/octet-stream  \r\nX-Other: ignored",
                       "") +
                      end,
                  "file up b.bin application/octet-stream 0 []\n"},
        ShapeCase{"quoted_boundary_not_first", field("a", "1") + end, "field a=1\n",
                  "Multipart/Form-Data; charset=utf-8; BOUNDARY=\"XyZ\""},
        ShapeCase{
            "file_name_reduced_to_last_component",
            part("Content-Disposition: form-data; name=p; filename=\"../../etc/passwd\"", "") +
                part("Content-Disposition: form-data; name=w; filename=\"C:\\dir\\f.txt\"", "") +
                part("Content-Disposition: form-data; name=q; filename=\"say \\\"hi\\\".txt\"",
                     "") +
                end,
            "file p passwd text/plain 0 []\nfile w f.txt text/plain 0 []\n"
            "file q say \"hi\".txt text/plain 0 []\n"},
        ShapeCase{"empty_file_input_is_a_file",
                  part("Content-Disposition: form-data; name=up; filename=\"\"", "") + end,
                  "file up  text/plain 0 []\n"},
        ShapeCase{
            "extended_filename_is_ignored",
            part("Content-Disposition: form-data; name=up; filename*=UTF-8''x.txt", "data") + end,
            "field up=data\n"},
        ShapeCase{"no_parts", end, ""}, ShapeCase{"no_parts_after_a_line_end", "\r\n" + end, ""},
        // A part may end right after its header block: its value is empty,
        // and the delimiter after it is not taken for content.
        ShapeCase{"empty_part_right_before_a_delimiter",
                  "--XyZ\r\n" + std::string(disposition) + "\r\n\r\n" + field("b", "2") +
                      "--XyZ\r\n" + file_headers + "\r\n\r\n" + end,
                  "field x=\nfield b=2\nfile up a.txt text/plain 0 []\n"},
        ShapeCase{"empty_part_before_a_near_miss",
                  "--XyZ\r\n" + std::string(disposition) + "\r\n\r\n--XyZZ\r\n" + end,
                  "field x=--XyZZ\n"},
        // Folded header lines are unfolded; the white space that begins a
        // continuation becomes one space.
        ShapeCase{
            "folded_header_lines",
            part("Content-Disposition: form-data;\r\n name=\"up\";\r\n\t \tfilename=\"a b\"\r\n"
                 "Content-Type: text/\r\n plain",
                 "x") +
                part("Content-Disposition:\r\n\tform-data; name=f", "1") + end,
            "field f=1\nfile up a b text/ plain 1 [x]\n"},
        ShapeCase{"empty_type_is_text_plain",
                  part(file_headers + "\r\nContent-Type:  \t", "x") + end,
                  "file up a.txt text/plain 1 [x]\n"}));

// The client's file name: its last component, never "." or "..", and the
// percent escapes browsers write for '"', CR and LF kept as sent.
TEST_F(UploadTest, FileNamesAreLastComponentsNeverDots) {
    const std::pair<const char *, const char *> names[] = {{"..", ""},
                                                           {".", ""},
                                                           {"a/..", ""},
                                                           {"..\\\\..", ""},
                                                           {"x/./.", ""},
                                                           {"...", "..."},
                                                           {".a", ".a"},
                                                           {"a/b/c.txt", "c.txt"},
                                                           {"/etc/passwd", "passwd"},
                                                           {"C:\\\\d\\\\f.txt", "f.txt"},
                                                           {"d/", ""},
                                                           {"..a", "..a"},
                                                           {"a%22b%0D%0A.txt", "a%22b%0D%0A.txt"},
                                                           {"%2e%2e", "%2e%2e"}};
    std::string body;
    for (const auto &[sent, kept] : names)
        body += part(
            "Content-Disposition: form-data; name=f; filename=\"" + std::string(sent) + "\"", "");
    ASSERT_EQ(post(body + end), CGI_OK);
    ASSERT_EQ(CGI_number_of_files(), static_cast<int>(std::size(names)));
    for (int i = 0; i < CGI_number_of_files(); ++i)
        EXPECT_STREQ(CGI_get_file(i)->filename, names[i].second) << names[i].first;
}

struct RefusalCase {
    const char *name;
    // Comes after a good field and a good file that the test puts in front, so it holds just the
    // faulty remainder.
    std::string body;
    int result;
    const char *content_type = "multipart/form-data; boundary=XyZ";
    const char *length = nullptr;  // CONTENT_LENGTH; null: the body's size
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class RefusalTest : public UploadTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal keeps nothing: no table, no parsed text, no file, and (checked
// on tear-down) no descriptor and nothing in the upload folder, even when
// files were stored before the fault.
TEST_P(RefusalTest, KeepsNothing) {
    const RefusalCase &c = GetParam();
    // With a field and a file ahead of the fault, a refusal found later in the body has something
    // to undo.
    const std::string stored = field("a", "1") + part(file_headers, "stored");
    EXPECT_EQ(post(stored + c.body, c.content_type, c.length), c.result);
    cgitest::expect_refused();
    EXPECT_EQ(CGI_number_of_files(), 0);
    EXPECT_EQ(CGI_get_file(0), nullptr);
}

// The long boundary has 50 + 21 = 71 characters, one more than multipart allows. Texts with a zero
// byte are built with an explicit length (3 and 42), since the constructor would otherwise stop at
// the zero. The last length, 67108865, is 64 MiB plus one byte; as the real body is tiny, the
// claimed length alone must cause that refusal.
INSTANTIATE_TEST_SUITE_P(
    Upload, RefusalTest,
    ::testing::Values(
        RefusalCase{"no_boundary", end, CGI_ERR_MALFORMED, "multipart/form-data"},
        RefusalCase{"empty_boundary", end, CGI_ERR_MALFORMED, "multipart/form-data; boundary=\"\""},
        RefusalCase{
            "boundary_of_71", end, CGI_ERR_MALFORMED,
            "multipart/form-data; boundary=12345678901234567890123456789012345678901234567890"
            "123456789012345678901"},
        RefusalCase{"boundary_with_a_bad_byte", end, CGI_ERR_MALFORMED,
                    "multipart/form-data; boundary=Xy@Z"},
        RefusalCase{"no_final_delimiter", field("b", "2"), CGI_ERR_MALFORMED},
        RefusalCase{"part_without_headers", "--XyZ\r\n\r\nx\r\n" + end, CGI_ERR_MALFORMED},
        RefusalCase{"part_without_name",
                    part("Content-Disposition: form-data; filename=a", "") + end,
                    CGI_ERR_MALFORMED},
        RefusalCase{"not_form_data", part("Content-Disposition: attachment; name=x", "") + end,
                    CGI_ERR_MALFORMED},
        RefusalCase{"unterminated_quote",
                    part("Content-Disposition: form-data; name=\"x", "") + end, CGI_ERR_MALFORMED},
        RefusalCase{"header_block_never_ends", "--XyZ\r\n" + std::string(disposition) + "\r\n",
                    CGI_ERR_MALFORMED},
        RefusalCase{"zero_byte_in_a_text_field", field("z", std::string("a\0b", 3)) + end,
                    CGI_ERR_MALFORMED},
        RefusalCase{
            "zero_byte_in_headers",
            part(std::string("Content-Disposition: form-data; name=\"a\0b\"", 42), "") + end,
            CGI_ERR_MALFORMED},
        RefusalCase{"line_feeds_only",
                    "--XyZ\nContent-Disposition: form-data; name=a\n\n1\n--XyZ--\n",
                    CGI_ERR_MALFORMED},
        RefusalCase{"body_shorter_than_its_length", end, CGI_ERR_LENGTH,
                    "multipart/form-data; boundary=XyZ", "100000"},
        RefusalCase{"length_zero", end, CGI_ERR_LENGTH, "multipart/form-data; boundary=XyZ", "0"},
        RefusalCase{"length_over_the_body_limit", end, CGI_ERR_TOO_LARGE,
                    "multipart/form-data; boundary=XyZ", "67108865"}));

// With no part at all, anything before the close means that the opening
// delimiter was missed, and every field with it.
TEST_F(UploadTest, NoPartAfterAPreambleIsMalformed) {
    const std::string missed = std::string(disposition) + "\r\n\r\n1\r\n" + end;
    for (const std::string &body : {"--XyZ\n" + missed, "--XyY\r\n" + missed, "x" + end}) {
        EXPECT_EQ(post(body), CGI_ERR_MALFORMED) << show(body);
        cgitest::expect_refused();
        CGI_cleanup();
    }
}

// Does not use post(), which always sets CONTENT_LENGTH; here the variable stays unset, as the
// set-up left it.
TEST_F(UploadTest, NoContentLengthIsRefused) {
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("CONTENT_TYPE", "multipart/form-data; boundary=XyZ");
    cgitest::set_stdin(end);
    EXPECT_EQ(CGI_save_form(), CGI_ERR_LENGTH);
    cgitest::expect_refused();
}

// Each limit at its bound passes and one past it is refused.
struct LimitCase {
    const char *name;
    int limit;
    std::uint64_t value;
    // Both bodies lack the final delimiter, which the test appends.
    std::string at_limit;
    std::string past_limit;
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class LimitTest : public UploadTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitTest, HoldsAtItsBound) {
    const LimitCase &c = GetParam();
    CGI_set_limit(c.limit, c.value);
    EXPECT_EQ(post(c.at_limit + end), CGI_OK);
    CGI_cleanup();
    // CGI_cleanup() puts the limits back to their defaults, so without this second call the larger
    // body would be measured against the default.
    CGI_set_limit(c.limit, c.value);
    EXPECT_EQ(post(c.past_limit + end), CGI_ERR_TOO_LARGE);
    cgitest::expect_refused();
}

std::string file_of(std::size_t size) { return part(file_headers, std::string(size, 'f')); }
// The fields all share one name, so the limit has to count parts and not distinct names.
std::string fields(int count) {
    std::string body;
    for (int i = 0; i < count; ++i) body += field("f", "v");
    return body;
}
std::string files(int count) {
    std::string body;
    for (int i = 0; i < count; ++i) body += file_of(1);
    return body;
}
// A part whose header block is exactly `size` bytes, its final CR LF included.
std::string header_block_of(std::size_t size) {
    // The fixed start is 38 + 2 + 3 = 43 bytes. For a size of 200 that leaves 200 - 43 - 2 = 155
    // filler bytes, and 43 + 155 + 2 gives 200 again. The blank line after the block is not
    // counted. The size must be at least 45, or the unsigned subtraction wraps around.
    const std::string line = std::string(disposition) + "\r\nX: ";
    return "--XyZ\r\n" + line + std::string(size - line.size() - 2, 'h') + "\r\n\r\nv\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Upload, LimitTest,
    ::testing::Values(LimitCase{"file", CGI_LIMIT_FILE, 100000, file_of(100000), file_of(100001)},
                      LimitCase{"field", CGI_LIMIT_FIELD, 70000,
                                field("f", std::string(70000, 'v')),
                                field("f", std::string(70001, 'v'))},
                      LimitCase{"parts", CGI_LIMIT_PARTS, 3, fields(3), fields(4)},
                      LimitCase{"files", CGI_LIMIT_FILES, 2, files(2), files(3)},
                      LimitCase{"header_block", CGI_LIMIT_HEADER, 200, header_block_of(200),
                                header_block_of(201)},
                      LimitCase{"text", CGI_LIMIT_TEXT, 6, fields(3), fields(4)},
                      LimitCase{"fields", CGI_LIMIT_FIELDS, 3, fields(3), fields(4)},
                      LimitCase{"body", CGI_LIMIT_BODY, (file_of(100) + end).size(), file_of(100),
                                file_of(101)}));

// A body over its limit is refused before anything is stored, and, as after
// every refusal, what is left of it is read and dropped, so that a server
// still writing it delivers the answer.
TEST_F(UploadTest, RefusalsReadTheRestOfTheBody) {
    CGI_set_limit(CGI_LIMIT_BODY, 10);
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("CONTENT_TYPE", "multipart/form-data; boundary=XyZ");
    // The body is the 9 bytes of the final delimiter plus "xx", one over the limit of 10. The text
    // after it lies outside the declared length and must stay unread.
    cgitest::set_env("CONTENT_LENGTH", "11");
    cgitest::set_stdin(end + "xx" + "after the body");
    CGI_set_upload_dir(folder_.c_str());
    EXPECT_EQ(CGI_save_form(), CGI_ERR_TOO_LARGE);
    // ftell() gives the position of the stream, which is what the intake consumed; the descriptor
    // may be further on through read-ahead.
    EXPECT_EQ(std::ftell(stdin), 11L);
    CGI_cleanup();
    CGI_set_limit(CGI_LIMIT_PARTS, 1);
    // This refusal comes only at the second part, with the body already partly read. The length
    // passed below leaves out the trailing text, so the stream must stop right in front of it.
    const std::string body = fields(2) + end;
    EXPECT_EQ(post(body + std::string("after the body"), "multipart/form-data; boundary=XyZ",
                   std::to_string(body.size()).c_str()),
              CGI_ERR_TOO_LARGE);
    EXPECT_EQ(std::ftell(stdin), static_cast<long>(body.size()));
}

TEST_F(UploadTest, DefaultLimitsHold) {
    // No limit is set here, so the defaults apply: 1000 parts pass and 1001 do not, then a header
    // block of 8192 bytes passes and one of 8193 does not.
    EXPECT_EQ(post(fields(1000) + end), CGI_OK);
    CGI_cleanup();
    EXPECT_EQ(post(fields(1001) + end), CGI_ERR_TOO_LARGE);
    CGI_cleanup();
    EXPECT_EQ(post(header_block_of(8192) + end), CGI_OK);
    CGI_cleanup();
    EXPECT_EQ(post(header_block_of(8193) + end), CGI_ERR_TOO_LARGE);
}

// The classic fault of a streaming parser is a delimiter or a line end that
// straddles two reads. The input arrives in 256 KiB chunks; a preamble that
// pushes the body's start back by every amount puts the end of the first
// chunk at every point of the body, through every delimiter, header and
// line end.
TEST_F(UploadTest, GivesTheSameWhereverAChunkEnds) {
    // Mixes a line end inside a value, a near-miss delimiter inside a file and an empty field, so
    // the moving cut meets each of these as well as the real delimiters.
    const std::string body =
        field("a", "x\r\ny") + part(file_headers, "\r\n--XyZZ\r\n") + field("b", "") + end;
    ASSERT_EQ(post(body), CGI_OK);
    // The uncut body sets the standard. It fits in one chunk, so no chunk boundary falls inside
    // it.
    const std::string expected = describe();
    ASSERT_NE(expected, "");
    // Runs from a chunk that is all preamble (cut 0) to one that ends exactly with the body.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        CGI_cleanup();
        // The preamble and its CR LF make first_chunk - cut bytes, so the chunk has room for just
        // cut bytes of the body. With cut 10 that is 262130 filler bytes and the CR LF, 262132 in
        // all, out of 262142.
        const std::string preamble = std::string(first_chunk - cut - 2, 'p') + "\r\n";
        ASSERT_EQ(post(preamble + body), CGI_OK) << "chunk ends " << cut << " bytes into the body";
        EXPECT_EQ(describe(), expected) << "chunk ends " << cut << " bytes into the body";
    }
}

// A file larger than many chunks, full of near-miss delimiters at every
// offset against the chunk ends.
TEST_F(UploadTest, StreamsLargeFilesOfNearMisses) {
    std::string content;
    // One round adds 7 + (1 to 7) + 6 bytes, so 14 to 20, and seven rounds add 119. The odd period
    // keeps shifting the near misses against the chunk ends. Each round closes with an unfinished
    // delimiter, directly followed by the CR LF that starts the next candidate.
    for (int i = 0; content.size() < 300000; ++i)
        content += "\r\n--XyZ" + std::string(static_cast<std::size_t>(i % 7 + 1), 'z') + "\r\n--Xy";
    ASSERT_EQ(post(part(file_headers, content) + field("after", "1") + end), CGI_OK);
    ASSERT_EQ(CGI_number_of_files(), 1);
    EXPECT_EQ(CGI_get_file(0)->size, content.size());
    // Compared as a plain truth value, so a failure does not print 300000 bytes.
    EXPECT_TRUE(read_all(CGI_get_file(0)->fd) == content);
    EXPECT_STREQ(CGI_get_value("after"), "1");
}

TEST_F(UploadTest, QueryFieldsComeFirst) {
    // The query is decoded, with "+" becoming a space, and a name without "=" gets a null value.
    // The multipart field is not decoded, so "%41" stays as sent. CGI_get_query() returns the
    // query text undecoded.
    cgitest::set_env("QUERY_STRING", "q=1+2&flag");
    ASSERT_EQ(post(field("a", "%41") + end), CGI_OK);
    EXPECT_EQ(describe(), "field q=1 2\nfield flag=-\nfield a=%41\n");
    EXPECT_STREQ(CGI_get_query(), "q=1+2&flag");
}

TEST_F(UploadTest, OtherRequestsAreParsedAsBefore) {
    cgitest::set_env("REQUEST_METHOD", "POST");
    cgitest::set_env("CONTENT_TYPE", "application/x-www-form-urlencoded");
    cgitest::set_env("CONTENT_LENGTH", "7");
    cgitest::set_stdin("a=1&b=2");
    ASSERT_EQ(CGI_save_form(), CGI_OK);
    EXPECT_EQ(describe(), "field a=1\nfield b=2\n");
    CGI_cleanup();
    // An injected query is a GET, whatever the content type says.
    cgitest::set_env("CONTENT_TYPE", "multipart/form-data; boundary=XyZ");
    // REQUEST_METHOD is still POST from above, so the injected query has to win over the method as
    // well as the content type.
    CGI_set_query("k=v");
    ASSERT_EQ(CGI_save_form(), CGI_OK);
    EXPECT_EQ(describe(), "field k=v\n");
    CGI_cleanup();
    // The cleanup just before drops the injected query, which would otherwise hide the method
    // being tested.
    cgitest::set_env("REQUEST_METHOD", "PUT");
    EXPECT_EQ(CGI_save_form(), CGI_ERR_METHOD);
}

TEST_F(UploadTest, FilesAreFoundByNameAndUnnamed) {
    ASSERT_EQ(post(part(file_headers, "one") + part(file_headers, "two") + end), CGI_OK);
    ASSERT_EQ(CGI_number_of_files(), 2);
    // Both files carry the name "up", and the lookup answers with the first.
    EXPECT_EQ(CGI_find_file("up"), CGI_get_file(0));
    EXPECT_EQ(CGI_find_file("none"), nullptr);
    EXPECT_EQ(CGI_find_file(nullptr), nullptr);
    EXPECT_EQ(CGI_get_file(-1), nullptr);
    // With two files, index 2 is the first one past the end.
    EXPECT_EQ(CGI_get_file(2), nullptr);
    const int fd = CGI_get_file(1)->fd;
    // Read-only and closed on exec; nothing of it has a name in the folder.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(folder_entries(folder_).empty());
}

TEST_F(UploadTest, KeepGivesTheRecordsFileANameAndNeverReplacesOne) {
    const std::string second = "Content-Disposition: form-data; name=\"image\"; filename=\"b.png\"";
    ASSERT_EQ(post(part(file_headers, "first") + part(second, "kept bytes") + end), CGI_OK);
    const std::string kept = folder_ + "/kept";
    // The record found by name is the file kept, not the first one.
    ASSERT_EQ(CGI_keep_file(CGI_find_file("image"), kept.c_str()), CGI_OK);
    struct stat status {};
    ASSERT_EQ(stat(kept.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const int fd = open(kept.c_str(), O_RDONLY);
    EXPECT_EQ(read_all(fd), "kept bytes");
    close(fd);
    errno = 0;
    EXPECT_EQ(CGI_keep_file(CGI_get_file(0), kept.c_str()), CGI_ERR_STORE);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(CGI_keep_file(CGI_find_file("none"), "x"), CGI_ERR_STORE);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(CGI_keep_file(CGI_get_file(0), nullptr), CGI_ERR_STORE);
    unlink(kept.c_str());
}

// /dev/shm is a tmpfs of its own where it exists: a link cannot reach it
// from the upload folder, so the file is copied.
TEST_F(UploadTest, KeepCopiesAcrossFileSystems) {
    struct stat shm {
    }, here{};
    if (stat("/dev/shm", &shm) != 0 || stat(folder_.c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const std::string content(100000, 'c');
    ASSERT_EQ(post(part(file_headers, content) + end), CGI_OK);
    const std::string kept = "/dev/shm/plaincgi-kept-" + std::to_string(getpid());
    ASSERT_EQ(CGI_keep_file(CGI_get_file(0), kept.c_str()), CGI_OK);
    const int fd = open(kept.c_str(), O_RDONLY);
    EXPECT_TRUE(read_all(fd) == content);
    close(fd);
    unlink(kept.c_str());
}

TEST_F(UploadTest, AFolderThatCannotStoreIsRefused) {
    // post() will then name a folder that does not exist, so the file part cannot be stored.
    rmdir(folder_.c_str());
    EXPECT_EQ(post(part(file_headers, "x") + end), CGI_ERR_STORE);
    cgitest::expect_refused();
    // Puts the folder back for the tear-down. mkdir() fails on an existing name, so this also
    // shows that the intake did not create the folder itself.
    ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
}

TEST_F(UploadTest, SettingsLastUntilCleanup) {
    CGI_set_limit(CGI_LIMIT_PARTS, 1);
    CGI_set_limit(99, 1);  // unknown: ignored
    CGI_cleanup();
    // Two parts would exceed the limit of 1 set above, so success shows that the cleanup restored
    // the default.
    EXPECT_EQ(post(fields(2) + end), CGI_OK);
}

}  // namespace
