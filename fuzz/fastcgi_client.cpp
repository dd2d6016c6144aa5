/*
 * Plays the web server for a FastCGI responder in the same process, over a Unix stream socket
 * whose name both ends work out from the process id. The listening socket has to be in place
 * before a request is sent, since connecting fails without it. A request is built in memory as one
 * string of records and sent whole; the connection then passes to the caller, who hands it back to
 * have the answer read and the descriptor closed. A failed system call or a malformed answer fails
 * a FUZZ_CHECK.
 */
#include "fastcgi_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support.h"

namespace fuzz::fastcgi {
namespace {

enum RecordType : std::uint8_t {
    begin_request = 1,
    end_request = 3,
    params = 4,
    stdin_stream = 5,
    stdout_stream = 6,
};

constexpr std::size_t header_size = 8;
constexpr std::size_t most_content = 65535;

// The content must not exceed most_content: the header has 16 bits for its length, high byte
// first, so 300 bytes are announced as 1 and 44.
void put_record(std::string &out, RecordType type, std::string_view content) {
    const auto length = static_cast<std::uint16_t>(content.size());
    const char header[header_size] = {1,  // version
                                      static_cast<char>(type),
                                      0,
                                      1,  // request 1
                                      static_cast<char>(length >> 8),
                                      static_cast<char>(length & 0xFF),
                                      0,  // no padding
                                      0};
    out.append(header, sizeof header);
    out.append(content);
}

// A stream's records, in pieces that fit a record, then its empty end.
void put_stream(std::string &out, RecordType type, std::string_view bytes) {
    // 70000 bytes become records of 65535 and 4465. Empty input skips the loop, so that the end
    // record is written just once.
    for (std::size_t at = 0; at < bytes.size(); at += most_content)
        put_record(out, type, bytes.substr(at, most_content));
    put_record(out, type, "");
}

// A name's or value's length: one byte below 128, else four with the top
// bit set.
void put_length(std::string &out, std::size_t length) {
    if (length < 128) {
        out += static_cast<char>(length);
        return;
    }
    // 300 becomes 0x8000012C and goes out as 80 00 01 2C.
    const auto value = static_cast<std::uint32_t>(length) | 0x80000000u;
    for (const int shift : {24, 16, 8, 0}) out += static_cast<char>((value >> shift) & 0xFF);
}

std::string request_records(const Parameters &parameters, std::string_view body) {
    std::string records;
    // The responder role, and no connection kept for the next request.
    put_record(records, begin_request, std::string_view("\0\1\0\0\0\0\0\0", 8));
    std::string pairs;
    for (const auto &[name, value] : parameters) {
        put_length(pairs, name.size());
        put_length(pairs, value.size());
        pairs += name;
        pairs += value;
    }
    put_stream(records, params, pairs);
    put_stream(records, stdin_stream, body);
    return records;
}

sockaddr_un listening_address() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero, which puts the name in the abstract namespace: no
    // file is left behind to remove.
    std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "plaincgi-fuzz-%ld",
                  static_cast<long>(getpid()));
    return address;
}

// Counts the leading zero byte and the name but not the unused rest of sun_path, because in an
// abstract address every counted byte belongs to the name.
socklen_t address_length(const sockaddr_un &address) {
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                  std::strlen(address.sun_path + 1));
}

}  // namespace

void listen_on_standard_input() {
    const sockaddr_un address = listening_address();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(bind(fd, reinterpret_cast<const sockaddr *>(&address), address_length(address)) ==
               0);
    // The backlog lets a connection be made, and its request sent, before the responder accepts
    // it.
    FUZZ_CHECK(listen(fd, 16) == 0);
    FUZZ_CHECK(dup2(fd, STDIN_FILENO) == STDIN_FILENO);
    close(fd);
}

int send_request(const Parameters &parameters, std::string_view body) {
    const sockaddr_un address = listening_address();
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(connect(fd, reinterpret_cast<const sockaddr *>(&address), address_length(address)) ==
               0);
    const std::string records = request_records(parameters, body);
    // A send may take only part of the records, so the next one resumes where it stopped.
    for (std::size_t sent = 0; sent < records.size();) {
        const ssize_t n = send(fd, records.data() + sent, records.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        FUZZ_CHECK(n > 0);
        sent += static_cast<std::size_t>(n);
    }
    FUZZ_CHECK(shutdown(fd, SHUT_WR) == 0);
    return fd;
}

// Blocks until the responder closes its end, so the request must have been served first. Parsing
// starts only once everything is in, so a record may arrive in pieces.
std::string read_answer(int connection) {
    std::string received;
    char buffer[16384];
    for (;;) {
        const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        FUZZ_CHECK(n >= 0);
        if (n == 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    close(connection);
    std::string answer;
    bool ended = false;
    for (std::size_t at = 0; at + header_size <= received.size();) {
        const auto *header = reinterpret_cast<const unsigned char *>(received.data() + at);
        // Length bytes 1 and 44 with 4 bytes of padding give 8 + 300 + 4 = 312 bytes to the next
        // header.
        const std::size_t length = std::size_t{header[4]} << 8 | header[5];
        const std::size_t record_size = header_size + length + header[6];
        FUZZ_CHECK(at + record_size <= received.size());
        if (header[1] == stdout_stream) answer.append(received, at + header_size, length);
        ended = ended || header[1] == end_request;
        at += record_size;
    }
    FUZZ_CHECK(ended);
    return answer;
}

}  // namespace fuzz::fastcgi
