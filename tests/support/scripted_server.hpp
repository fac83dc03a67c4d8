// In-process HTTP servers for fault tests: a cpp-httplib server on a free
// loopback port whose handlers a test scripts, recording every request, and a
// server that accepts connections and never answers.
#pragma once

#include <httplib.h>

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovik::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // the request target as sent (path and query, still encoded)
    std::string path;    // decoded path
    httplib::Params params;
    httplib::Headers headers;
    std::string body;

    bool has_param(const std::string& name) const { return params.count(name) != 0; }
    std::string param(const std::string& name) const;
    std::string header(const std::string& name) const;
};

// The HTTP server library ignores SIGPIPE from its constructor on; this puts
// back the disposition that was there before once the server is gone.
class SigpipeDispositionRestorer {
public:
    SigpipeDispositionRestorer();
    ~SigpipeDispositionRestorer();
    SigpipeDispositionRestorer(const SigpipeDispositionRestorer&) = delete;
    SigpipeDispositionRestorer& operator=(const SigpipeDispositionRestorer&) = delete;

private:
    struct sigaction previous_{};
};

class ScriptedServer {
public:
    // Handlers are registered on `server()` before `start()`.
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    httplib::Server& server() { return server_; }
    // Listens on 127.0.0.1 on a free port and serves on a thread of its own.
    void start();
    void stop();

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // The requests that arrived, in order, once each has been answered.
    std::vector<RecordedRequest> requests() const;

private:
    SigpipeDispositionRestorer sigpipe_;  // declared first: restored after the server is destroyed
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::size_t arrived_ = 0;
    bool stopped_ = false;
    // Arrival number of each request still being answered, so that requests are
    // listed in the order they arrived, not the order their answers finished.
    std::map<const httplib::Request*, std::size_t> in_flight_;
    std::vector<std::pair<std::size_t, RecordedRequest>> requests_;
};

// Accepts connections, reads nothing and never answers, until destroyed.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<int> accepted_;
};

}  // namespace tovik::testing
