/*
 * Picks the application directory by trying sources in order, the calling thread's pin first. The
 * pin lives in a thread-local slot that ScopedAppDirPin fills and restores. Local state paths
 * follow the same pin but skip the other sources.
 */
#include "manifest/app_dir.hpp"

#include <filesystem>
#include <system_error>

#include "platform/program_path.hpp"
#include "base/environment.hpp"
#include "base/unicode_text.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;

// Each thread has its own slot, so a pin does not reach work handed to another thread.
thread_local std::optional<fs::path> pinned_dir;

std::string app_dir_from_environment() {
    const auto value = utf8_environment_value("TOVIK_APP_DIR");
    if (!value) return {};
    return trim_unicode(*value);
}

// An entry exists when its attributes can be read; a dangling link does not.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

}  // namespace

// The old pin is saved before the new one replaces it. Nested pins must end in reverse order,
// since each puts back what it found.
ScopedAppDirPin::ScopedAppDirPin(fs::path dir) : previous_(std::move(pinned_dir)) { pinned_dir = std::move(dir); }

ScopedAppDirPin::~ScopedAppDirPin() { pinned_dir = std::move(previous_); }

std::optional<fs::path> pinned_app_dir() { return pinned_dir; }

fs::path local_state_path(std::string_view file_name) {
    if (pinned_dir) return *pinned_dir / file_name;
    return fs::path(file_name);
}

fs::path resolve_app_dir() {
    if (pinned_dir) return *pinned_dir;
    if (std::string from_env = app_dir_from_environment(); !from_env.empty()) return fs::path(std::move(from_env));

    std::error_code ec;
    fs::path current = fs::current_path(ec);
    // An unreadable current directory is no failure; the search goes on with a relative path.
    if (ec) current = ".";
    if (entry_exists(current / "tovik.json")) return current;

    if (auto program = platform::running_program_path(); program && program->has_parent_path()) {
        return program->parent_path();
    }
    return ".";
}

}  // namespace tovik
