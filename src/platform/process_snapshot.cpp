/*
 * Lists the processes found under /proc, and probes or mutes the console, through two stateless
 * objects created on first use. A snapshot walks the folder once and reads each process in turn,
 * so it is not a picture of a single moment, and a process whose details can no longer be read is
 * left out. Detaching swaps the process-wide console sink for one that drops its text.
 */
#include "platform/process_snapshot.hpp"

#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/console.hpp"

namespace tovik::platform {

namespace {

std::optional<ProcessEntry> read_proc_entry(const std::filesystem::path& dir) {
    ProcessEntry e;
    std::string name = dir.filename().string();
    // /proc also holds entries such as "meminfo" and "self"; only names made up of digits are
    // processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    e.pid = static_cast<std::uint32_t>(std::stoul(name));
    std::ifstream stat(dir / "stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // pid (comm) state ppid ...; comm may hold spaces and parentheses.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Starting after the last parenthesis keeps the name from shifting the fields: "42 (a) b) S 7"
    // leaves " S 7", so the parent is 7.
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    rest >> state >> e.parent_pid;
    std::error_code ec;
    // The link is preferred because the kernel cuts the name in `stat` to 15 characters. Kernel
    // threads have no such link, and those of other users' processes may be unreadable, so the
    // name between the parentheses serves instead.
    auto exe = std::filesystem::read_symlink(dir / "exe", ec);
    if (!ec) {
        e.exe_name = exe.filename().string();
    } else {
        auto open = line.find('(');
        e.exe_name = line.substr(open + 1, close - open - 1);
    }
    return e;
}

class ProcFsSnapshot : public ProcessSnapshot {
public:
    std::optional<std::vector<ProcessEntry>> take() const override {
        std::error_code ec;
        std::filesystem::directory_iterator it("/proc", ec);
        if (ec) return std::nullopt;
        std::vector<ProcessEntry> out;
        for (const auto& entry : it) {
            if (auto e = read_proc_entry(entry.path())) out.push_back(std::move(*e));
        }
        return out;
    }
    std::uint32_t current_pid() const override { return static_cast<std::uint32_t>(::getpid()); }
};

// Console output of a detached process: dropped.
class DetachedConsole : public ConsoleSink {
public:
    void write_out(std::string_view) override {}
    void write_err(std::string_view) override {}
};

// Message boxes write to the standard error descriptor themselves, so the
// process-wide sink can drop everything without silencing them.
class TerminalConsole : public ConsoleProbe {
public:
    bool stdout_console_mode_readable() const override {
        // tcgetattr succeeds only on a terminal, so output sent to a file or pipe gives false.
        termios t{};
        return ::tcgetattr(STDOUT_FILENO, &t) == 0;
    }
    void detach() const override { set_console(std::make_shared<DetachedConsole>()); }
};

}  // namespace

const ProcessSnapshot& system_process_snapshot() {
    static const ProcFsSnapshot snapshot;
    return snapshot;
}

const ConsoleProbe& system_console() {
    static const TerminalConsole probe;
    return probe;
}

}  // namespace tovik::platform
