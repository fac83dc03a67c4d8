// A relay on a loopback port in front of a store on this machine, counting
// the bytes the store sends back: what a run really fetched, whatever it
// prints about it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovik::testing {

class CountingProxy {
public:
    // `upstream` is "http://127.0.0.1:PORT" (or "http://localhost:PORT").
    explicit CountingProxy(const std::string& upstream);
    ~CountingProxy();
    CountingProxy(const CountingProxy&) = delete;
    CountingProxy& operator=(const CountingProxy&) = delete;

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Every byte relayed from the store to the clients so far, headers included.
    std::uint64_t bytes_from_upstream() const { return from_upstream_; }

private:
    void relay();
    void accept_client();

    int listen_fd_ = -1;
    int port_ = 0;
    int upstream_port_ = 0;
    std::vector<std::pair<int, int>> connections_;  // (client, upstream), touched by the relay thread only
    std::atomic<std::uint64_t> from_upstream_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tovik::testing
