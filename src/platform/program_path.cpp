/*
 * Tells where the running executable is: from the override when one is set, else from the
 * /proc/self/exe link, which is read anew on each such call.
 */
#include "platform/program_path.hpp"

#include <system_error>

namespace tovik::platform {

namespace {

OverrideSlot<std::optional<std::filesystem::path>> program_override;

}  // namespace

Result<std::filesystem::path> locate_running_program() {
    // get() hands out a copy, so moving from it leaves the stored override intact.
    if (auto path = program_override.get()) return std::move(*path);
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(Error::from_error_code(ec));
    if (path.empty()) return fail(Error::from_errno(ENOENT));
    return path;
}

std::optional<std::filesystem::path> running_program_path() {
    // Drops the reason for a failure, for callers that need only the path.
    auto path = locate_running_program();
    if (!path) return std::nullopt;
    return std::move(*path);
}

std::optional<std::filesystem::path> set_running_program_override(std::optional<std::filesystem::path> path) {
    return program_override.exchange(std::move(path));
}

}  // namespace tovik::platform
