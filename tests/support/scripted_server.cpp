#include "support/scripted_server.hpp"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "net/connection_cache.hpp"
#include "support/loopback_socket.hpp"

namespace tovik::testing {

std::string RecordedRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::string RecordedRequest::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

SigpipeDispositionRestorer::SigpipeDispositionRestorer() { ::sigaction(SIGPIPE, nullptr, &previous_); }

SigpipeDispositionRestorer::~SigpipeDispositionRestorer() { ::sigaction(SIGPIPE, &previous_, nullptr); }

ScriptedServer::ScriptedServer() {
    // Requests are recorded once answered (the body is read by then), in the
    // order they arrived; the count of arrivals lets `requests()` wait for
    // answers still being logged.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        in_flight_[&req] = arrived_++;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        RecordedRequest r{req.method, req.target, req.path, req.params, req.headers, req.body};
        std::lock_guard lock(mutex_);
        std::size_t order = arrived_;
        if (auto it = in_flight_.find(&req); it != in_flight_.end()) {
            order = it->second;
            in_flight_.erase(it);
        }
        auto at = std::upper_bound(requests_.begin(), requests_.end(), order,
                                   [](std::size_t o, const auto& entry) { return o < entry.first; });
        requests_.insert(at, {order, std::move(r)});
        recorded_.notify_all();
    });
}

ScriptedServer::~ScriptedServer() { stop(); }

void ScriptedServer::start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the scripted server cannot listen");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop runs would be lost, and the loop would never end.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ScriptedServer::stop() {
    if (thread_.joinable()) {
        // Pooled connections would keep the server's workers waiting for their next request.
        drop_pooled_connections();
        server_.stop();
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    stopped_ = true;
    recorded_.notify_all();
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
    // Every request that arrived is logged once answered, however long that
    // takes (a large body on a loaded machine); a stopped server answers no more.
    std::unique_lock lock(mutex_);
    recorded_.wait(lock, [this] { return requests_.size() >= arrived_ || stopped_; });
    std::vector<RecordedRequest> out;
    out.reserve(requests_.size());
    for (const auto& [order, request] : requests_) out.push_back(request);
    return out;
}

SilentServer::SilentServer() {
    const LoopbackListener listener = listen_on_loopback("the silent server");
    listen_fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] {
        while (!stopping_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                int fd = ::accept(listen_fd_, nullptr, nullptr);
                if (fd >= 0) accepted_.push_back(fd);
            }
        }
    });
}

SilentServer::~SilentServer() {
    stopping_ = true;
    thread_.join();
    for (int fd : accepted_) ::close(fd);
    ::close(listen_fd_);
}

}  // namespace tovik::testing
