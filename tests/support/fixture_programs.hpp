// The libraries and programs built for the tests (tests/fixtures): the setup
// function library placed under `libary` by any name, stand-ins for the
// companion program, and a few process and port helpers around them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process_control.hpp"
#include "support/wait_for.hpp"

namespace tovik::testing {

// Copies the fixture library to `app_dir`/libary/`name`.dll.
inline std::filesystem::path place_setup_library(const std::filesystem::path& app_dir, std::string_view name) {
    std::filesystem::create_directories(app_dir / "libary");
    const auto target = app_dir / "libary" / (std::string(name) + ".dll");
    std::filesystem::copy_file(TOVIK_SETUP_FIXTURE_LIBRARY, target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

// Copies a companion stand-in (TOVIK_COMPANION_LISTENS, _SILENT or _EXITS)
// to `dir`/`name`.
inline std::filesystem::path place_companion(const std::filesystem::path& dir, const char* program,
                                             std::string_view name = "kelmond") {
    const auto target = dir / name;
    std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    return target;
}

// A loopback port that nothing listens on at the moment of asking.
inline std::uint16_t unused_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Holds a loopback port with a listener that takes no connection and whose
// queue is already full: an attempt to connect is neither answered nor
// refused, it waits until its own time runs out.
class PortHeldWithoutAnswer {
public:
    explicit PortHeldWithoutAnswer(std::uint16_t port)
        : listener_(::socket(AF_INET, SOCK_STREAM, 0)), queued_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto* at = reinterpret_cast<const sockaddr*>(&address);
        held_ = ::bind(listener_, at, sizeof address) == 0 && ::listen(listener_, 0) == 0 &&
                ::connect(queued_, at, sizeof address) == 0;
    }
    ~PortHeldWithoutAnswer() {
        ::close(queued_);
        ::close(listener_);
    }
    PortHeldWithoutAnswer(const PortHeldWithoutAnswer&) = delete;
    PortHeldWithoutAnswer& operator=(const PortHeldWithoutAnswer&) = delete;

    bool held() const { return held_; }

private:
    int listener_;
    int queued_;
    bool held_ = false;
};

// True once process `pid` has gone (and was reaped); false only when the
// test's time is up first.
inline bool process_gone(std::uint32_t pid) {
    return wait_until([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); });
}

// The live processes (not those that only wait to be collected) that run
// `program`.
inline std::vector<std::uint32_t> processes_running(const std::filesystem::path& program) {
    std::vector<std::uint32_t> found;
    std::error_code ec;
    const auto wanted = std::filesystem::canonical(program, ec);
    if (ec) return found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<std::uint32_t>(std::stoul(name));
        if (platform::process_executable(pid) == wanted) found.push_back(pid);
    }
    return found;
}

}  // namespace tovik::testing
