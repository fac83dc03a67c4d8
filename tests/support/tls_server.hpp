// A local HTTPS server with a freshly made self-signed certificate for
// 127.0.0.1, answering every request with one fixed response.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace tovik::testing {

class SelfSignedTlsServer {
public:
    // `response` is sent as is after each request head (status line, headers, body).
    explicit SelfSignedTlsServer(std::string response);
    ~SelfSignedTlsServer();
    SelfSignedTlsServer(const SelfSignedTlsServer&) = delete;
    SelfSignedTlsServer& operator=(const SelfSignedTlsServer&) = delete;

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    // The server's certificate in PEM form.
    const std::string& certificate_pem() const { return certificate_pem_; }

private:
    void serve();

    std::string response_;
    std::string certificate_pem_;
    void* ssl_ctx_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tovik::testing
