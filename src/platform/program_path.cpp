#include "platform/program_path.hpp"

#include <mutex>
#include <system_error>

namespace tovik::platform {

namespace {

std::mutex override_mutex;
std::optional<std::filesystem::path> program_override;

}  // namespace

Result<std::filesystem::path> locate_running_program() {
    {
        std::lock_guard lock(override_mutex);
        if (program_override) return *program_override;
    }
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(Error::from_error_code(ec));
    if (path.empty()) return fail(Error::from_errno(ENOENT));
    return path;
}

std::optional<std::filesystem::path> running_program_path() {
    auto path = locate_running_program();
    if (!path) return std::nullopt;
    return std::move(*path);
}

std::optional<std::filesystem::path> set_running_program_override(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(override_mutex);
    auto previous = std::move(program_override);
    program_override = std::move(path);
    return previous;
}

}  // namespace tovik::platform
