#include "package_setup/companion.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/text_format.hpp"
#include "files/text_file.hpp"
#include "manifest/tool_files.hpp"
#include "package_setup/companion_pid_file.hpp"
#include "platform/process_control.hpp"
#include "platform/tcp_probe.hpp"

namespace tovik {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> program_names{"kelmond", "kelmond.exe", "kelmond.bin", "kelmond.arm",
                                                         "kelmond.app"};

CompanionSettings& settings_slot() {
    static CompanionSettings settings;
    return settings;
}

bool regular_file_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<std::string_view> find_program(const fs::path& dir) {
    for (const auto name : program_names) {
        if (regular_file_at(dir / name)) return name;
    }
    return std::nullopt;
}

// Whether process `pid` runs one of the program names of `app_dir`, also a
// program file that was replaced after the start, and also through a link.
bool runs_companion_of(const fs::path& app_dir, std::uint32_t pid) {
    const auto executable = platform::process_executable(pid);
    if (!executable) return false;
    std::error_code ec;
    const fs::path dir = fs::canonical(app_dir, ec);
    if (ec) return false;
    for (const auto name : program_names) {
        const fs::path expected = dir / name;
        if (*executable == expected) return true;
        const fs::path target = fs::canonical(expected, ec);
        if (!ec && *executable == target) return true;
    }
    return false;
}

// Removes the record; a folder at its name is not this tool's and stays.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    if (!fs::is_directory(fs::symlink_status(path, ignored))) fs::remove(path, ignored);
}

Result<std::uint32_t> read_recorded_pid(const fs::path& pid_file) {
    auto text = read_utf8_file(pid_file);
    if (!text) return fail(std::move(text.error()));
    const auto pid = parse_companion_pid(*text);
    if (!pid) return fail(format_text("run.pid 不是有效的进程号: {}", *text));
    return *pid;
}

enum class Readiness { ready, timed_out, cancelled };

// Tries the port until it accepts a connection or the wait is over; a start
// goes on either way, unless it is given up first.
Readiness wait_until_ready(const CompanionSettings& settings, const CancellationToken& cancel) {
    const auto deadline = clock().now() + settings.ready_wait;
    for (;;) {
        if (cancel.is_cancelled()) return Readiness::cancelled;
        if (clock().now() >= deadline) {
            print_line(format_text("  警告: 等待 kelmond 端口 {} 超时", settings.port));
            return Readiness::timed_out;
        }
        if (platform::loopback_port_accepts(settings.port, settings.connect_timeout)) {
            print_line(format_text("  kelmond 端口 {} 已就绪", settings.port));
            return Readiness::ready;
        }
        if (!sleeper().sleep(settings.retry_pause, cancel)) return Readiness::cancelled;
    }
}

Error start_given_up(std::string_view name) {
    return Error(format_text("启动 {} 已取消", name)).tag(tags::cancelled);
}

// Ends process `pid` as a stop does.
Result<bool> stop_process(std::uint32_t pid) {
    const CompanionSettings& settings = companion_settings();
    auto ended = settings.end_process ? settings.end_process(pid) : platform::force_kill_process(pid);
    if (!ended) return fail(format_text("停止 kelmond.exe 失败: {}", ended.error().chain()));
    print_line(format_text("  kelmond.exe (PID: {}) 已停止", pid));
    return true;
}

// Ends process `pid` when it runs the companion of `app_dir` (and only
// then); false when it does not, having ended or the id being another's now.
Result<bool> end_companion_process(const fs::path& app_dir, std::uint32_t pid) {
    if (!runs_companion_of(app_dir, pid)) return false;
    return stop_process(pid);
}

// Ends the program a start of this run started unless it has ended: its id
// is its own until it is collected, whatever program it runs now (a script's
// interpreter, or another program it became); false when it had ended.
Result<bool> end_started_companion(const platform::TiedProcess& started) {
    if (started.has_ended()) return false;
    return stop_process(started.pid());
}

// A start that fails once its program runs (given up while it waited, or
// unable to record the id) ends that program as a stop would; one that the
// stop cannot end is killed as `started` goes.
void end_failed_start(platform::TiedProcess started) {
    if (auto ended = end_started_companion(started); !ended)
        eprint_line(format_text("  关闭 kelmond.exe 失败: {}", ended.error().outermost()));
}

void print_not_running(const fs::path& pid_file) {
    print_line("  kelmond.exe 未运行");
    remove_quietly(pid_file);
}

}  // namespace

const CompanionSettings& companion_settings() { return settings_slot(); }

ScopedCompanionSettings::ScopedCompanionSettings(CompanionSettings settings)
    : previous_(std::exchange(settings_slot(), std::move(settings))) {}

ScopedCompanionSettings::~ScopedCompanionSettings() { settings_slot() = std::move(previous_); }

fs::path companion_pid_file(const fs::path& app_dir) { return app_dir / tool_files::companion_pid; }

void remove_companion_record(const fs::path& app_dir) { remove_quietly(companion_pid_file(app_dir)); }

bool companion_exists_in(const fs::path& dir) { return find_program(dir).has_value(); }

bool companion_pid_alive(const fs::path& app_dir) {
    const fs::path pid_file = companion_pid_file(app_dir);
    std::error_code ec;
    (void)fs::status(pid_file, ec);
    if (ec) return false;
    auto pid = read_recorded_pid(pid_file);
    if (!pid || !runs_companion_of(app_dir, *pid)) {
        remove_quietly(pid_file);
        return false;
    }
    return true;
}

Result<CompanionRun> start_companion(const fs::path& app_dir, const CancellationToken& cancel) {
    const auto name = find_program(app_dir);
    if (!name) return fail("未找到 kelmond（kelmond / kelmond.exe / kelmond.bin / kelmond.arm / kelmond.app）");
    if (companion_pid_alive(app_dir)) {
        print_line(format_text("  {} 已在运行", *name));
        return CompanionRun{};
    }
    if (cancel.is_cancelled()) return fail(start_given_up(*name));
    print_line(format_text("  启动: ./{}", *name));

    std::error_code ec;
    const fs::path dir = fs::absolute(app_dir, ec);
    if (ec) return fail(Error::from_error_code(ec).context(format_text("启动 {} 失败", *name)));
    auto started = platform::start_tied_process(dir / *name, {"start"}, dir);
    if (!started) return fail(std::move(started.error()).context(format_text("启动 {} 失败", *name)));
    const std::uint32_t pid = started->pid();

    const CompanionSettings& settings = companion_settings();
    if (!sleeper().sleep(settings.settle_pause, cancel) || wait_until_ready(settings, cancel) == Readiness::cancelled) {
        end_failed_start(std::move(*started));
        return fail(start_given_up(*name));
    }

    if (auto written = write_file_replacing_unfollowed(companion_pid_file(app_dir), format_companion_pid(pid));
        !written) {
        end_failed_start(std::move(*started));
        return fail(std::move(written.error()));
    }
    print_line(format_text("  {} (PID: {}) 已启动", *name, pid));
    return CompanionRun{std::move(*started)};
}

Result<void> stop_companion(const fs::path& app_dir) {
    const fs::path pid_file = companion_pid_file(app_dir);
    if (!companion_pid_alive(app_dir)) {
        print_not_running(pid_file);
        return {};
    }
    auto pid = read_recorded_pid(pid_file);
    if (!pid) return fail(Error(pid.error().chain()));
    // Only the companion itself is ever ended: the record may have changed
    // since the check above.
    auto ended = end_companion_process(app_dir, *pid);
    if (!ended) return fail(std::move(ended.error()));
    if (!*ended) {
        print_not_running(pid_file);
        return {};
    }
    remove_quietly(pid_file);
    return {};
}

Result<void> stop_companion(const fs::path& app_dir, CompanionRun run) {
    if (!run.started) return stop_companion(app_dir);
    platform::TiedProcess& started = *run.started;
    const std::uint32_t pid = started.pid();
    auto ended = end_started_companion(started);
    if (!ended) return fail(std::move(ended.error()));
    if (!*ended) print_line("  kelmond.exe 未运行");
    started.end();
    const fs::path pid_file = companion_pid_file(app_dir);
    if (auto recorded = read_recorded_pid(pid_file); recorded && *recorded == pid) remove_quietly(pid_file);
    return {};
}

}  // namespace tovik
