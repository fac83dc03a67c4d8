// A front on a free loopback port for the local store, which checks each
// signature against the region the request names itself and so takes a
// request signed for any region: the front answers, as S3 does, 400
// AuthorizationHeaderMalformed to a request whose credential scope names
// another region than the store's, and passes every other request through to
// the store unchanged, one connection to the store for each request.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovik::testing {

// The region that an Authorization header names in its credential scope
// ("Credential=KEY/DATE/REGION/SERVICE/aws4_request"); empty when it names none.
std::string credential_scope_region(std::string_view authorization);

class RegionCheckingFront {
public:
    // `store_port`: the store's port on 127.0.0.1; `region`: the store's region.
    RegionCheckingFront(int store_port, std::string region);
    ~RegionCheckingFront();
    RegionCheckingFront(const RegionCheckingFront&) = delete;
    RegionCheckingFront& operator=(const RegionCheckingFront&) = delete;

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Requests passed through to the store, and those refused for their region
    // (as "METHOD TARGET signed for REGION").
    std::size_t passed() const { return passed_; }
    std::vector<std::string> refused() const;

private:
    void accept_loop();
    void serve(int client);

    std::string region_;
    int store_port_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> passed_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> refused_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace tovik::testing
