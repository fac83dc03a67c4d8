/*
 * Relays HTTP requests to the store when the region in their credential scope equals region_, and
 * answers the others itself with a 400. One thread polls the listening socket and starts a serve
 * thread for each connection, which reads the head, checks the region, then either refuses or
 * copies bytes both ways until the store closes. The threads share refused_ and connections_ under
 * mutex_, and stopping_ ends their polling.
 */
#include "support/region_checking_front.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "support/loopback_socket.hpp"

namespace tovik::testing {

namespace {

constexpr std::size_t max_head_bytes = 64 * 1024;
// Bounds how long a polling loop can take to notice stopping_.
constexpr int poll_step_ms = 100;

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char above 127 can give.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // could end the whole test process. send may take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One request head as received: its first line and header lines.
struct RequestHead {
    std::string request_line;
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent

    // `name` must be given in lower case, since only the stored names are lowered. The first match
    // wins, and a missing header gives an empty string.
    std::string header(std::string_view name) const {
        for (const auto& [n, v] : headers)
            if (lower(n) == name) return v;
        return {};
    }
};

RequestHead parse_head(const std::string& text) {
    RequestHead head;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    head.request_line = line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (line.empty() || colon == std::string::npos) continue;
        head.headers.emplace_back(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
    }
    return head;
}

// Closes its descriptor on every way out of serve; a negative one, from a failed connect, is left
// alone.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string credential_scope_region(std::string_view authorization) {
    const auto start = authorization.find("Credential=");
    if (start == std::string_view::npos) return {};
    // 11 is the length of "Credential=". Without a comma the count becomes huge and substr stops
    // at the end of the text.
    const auto scope = authorization.substr(start + 11, authorization.find(',', start) - start - 11);
    std::istringstream parts{std::string(scope)};
    std::string part;
    // The third part is the region: "KEY/DATE/eu-west-1/s3/aws4_request" yields KEY, then DATE,
    // then eu-west-1. Fewer than three parts give an empty string.
    for (int i = 0; i < 3; ++i)
        if (!std::getline(parts, part, '/')) return {};
    return part;
}

RegionCheckingFront::RegionCheckingFront(int store_port, std::string region)
    : region_(std::move(region)), store_port_(store_port) {
    const LoopbackListener listener = listen_on_loopback("the region-checking front");
    listen_fd_ = listener.fd;
    port_ = listener.port;
    // Started last, because accept_loop uses listen_fd_ at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

RegionCheckingFront::~RegionCheckingFront() {
    stopping_ = true;
    // Joined before listen_fd_ is closed, as accept_loop still polls it; afterwards connections_
    // gets no new entries.
    acceptor_.join();
    ::close(listen_fd_);
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) connection.join();
}

std::vector<std::string> RegionCheckingFront::refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

void RegionCheckingFront::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, poll_step_ms) <= 0) continue;
        const int client = ::accept(listen_fd_, nullptr, nullptr);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, client] { serve(client); });
    }
}

void RegionCheckingFront::serve(int client_fd) {
    Fd client(client_fd);
    // Waits for one side to have bytes; false once stopping.
    auto wait_readable = [this](std::vector<pollfd>& fds) {
        while (!stopping_) {
            for (auto& p : fds) p.revents = 0;
            const int ready = ::poll(fds.data(), fds.size(), poll_step_ms);
            // Hang-ups and errors count as ready too; the recv that follows reports them.
            if (ready > 0) return true;
            if (ready < 0) return false;
        }
        return false;
    };
    char buffer[64 * 1024];

    std::string received;
    std::size_t head_end = std::string::npos;
    while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
        std::vector<pollfd> fds{{client.get(), POLLIN, 0}};
        // The size is checked before each read, so a head may pass the limit by up to one buffer
        // before the connection is dropped without an answer.
        if (received.size() > max_head_bytes || !wait_readable(fds)) return;
        const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
        if (n <= 0) return;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    const RequestHead head = parse_head(received.substr(0, head_end));
    // Skips the four bytes of the blank line; what remains is the part of the body that arrived
    // with the head.
    std::string rest = received.substr(head_end + 4);

    const std::string region = credential_scope_region(head.header("authorization"));
    // A request without a credential scope has an empty region, so it is refused as well unless
    // region_ is empty.
    if (region != region_) {
        {
            std::lock_guard lock(mutex_);
            // Cutting at the last space drops the HTTP version: "GET /b/k HTTP/1.1" is recorded as
            // "GET /b/k signed for eu-west-1".
            refused_.push_back(head.request_line.substr(0, head.request_line.rfind(' ')) + " signed for " + region);
        }
        // The body is read first (unless the client waits to be told to send
        // it), so that the answer is not lost to a reset of the connection.
        if (lower(head.header("expect")) != "100-continue") {
            const std::size_t length = std::strtoull(head.header("content-length").c_str(), nullptr, 10);
            // Body bytes received with the head count: with a length of 1000 and 400 in `rest`,
            // 600 are still read. A missing length parses as 0 and nothing is read.
            std::size_t have = rest.size();
            while (have < length) {
                std::vector<pollfd> fds{{client.get(), POLLIN, 0}};
                if (!wait_readable(fds)) return;
                const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
                if (n <= 0) return;
                have += static_cast<std::size_t>(n);
            }
        }
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AuthorizationHeaderMalformed</Code>"
                                "<Message>The authorization header is malformed; the region '" + region +
                                "' is wrong; expecting '" + region_ + "'</Message><Region>" + region_ +
                                "</Region><RequestId>FRONT</RequestId></Error>";
        // An answer to HEAD has no body, so the client sees only the status and headers.
        const bool head_request = head.request_line.starts_with("HEAD ");
        send_all(client.get(), "HTTP/1.1 400 Bad Request\r\nContent-Type: application/xml\r\nContent-Length: " +
                                   std::to_string(head_request ? 0 : xml.size()) + "\r\nConnection: close\r\n\r\n" +
                                   (head_request ? std::string() : xml));
        // Until the client has closed its side: closing on bytes still unread
        // would reset the connection and could lose the answer.
        ::shutdown(client.get(), SHUT_WR);
        // The bound counts reads, not time: each round waits until the client sends, closes or the
        // front is stopping.
        for (int step = 0; step < 50; ++step) {
            std::vector<pollfd> fds{{client.get(), POLLIN, 0}};
            if (!wait_readable(fds) || ::recv(client.get(), buffer, sizeof buffer, 0) <= 0) break;
        }
        return;
    }

    Fd store(connect_loopback(store_port_));
    if (store.get() < 0) return;
    // Counted once the store is connected, before anything is sent to it.
    ++passed_;
    // The store closes the connection after its answer, and so does the front:
    // each request is checked on a connection of its own.
    std::string forwarded = head.request_line + "\r\n";
    // The client's own connection headers are left out because the front adds "Connection: close";
    // the relay loop below takes the store's closing as the end of the answer.
    for (const auto& [name, value] : head.headers) {
        const std::string n = lower(name);
        if (n != "connection" && n != "keep-alive") forwarded += name + ": " + value + "\r\n";
    }
    forwarded += "Connection: close\r\n\r\n" + rest;
    if (!send_all(store.get(), forwarded)) return;

    bool client_open = true;
    while (true) {
        // Rebuilt each round so that a client that has finished sending is left out; its closed
        // side would stay readable and make the loop spin.
        std::vector<pollfd> fds{{store.get(), POLLIN, 0}};
        if (client_open) fds.push_back({client.get(), POLLIN, 0});
        if (!wait_readable(fds)) return;
        if (fds[0].revents != 0) {
            const ssize_t n = ::recv(store.get(), buffer, sizeof buffer, 0);
            if (n <= 0) break;  // the answer is complete
            if (!send_all(client.get(), std::string_view(buffer, static_cast<std::size_t>(n)))) return;
        }
        if (client_open && fds.size() > 1 && fds[1].revents != 0) {
            const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
            if (n <= 0) {
                // Passes the client's end of input on to the store, while the rest of the answer
                // still flows back.
                client_open = false;
                ::shutdown(store.get(), SHUT_WR);
            } else if (!send_all(store.get(), std::string_view(buffer, static_cast<std::size_t>(n)))) {
                return;
            }
        }
    }
    ::shutdown(client.get(), SHUT_WR);
}

}  // namespace tovik::testing
