/*
 * Carries out each file step through a system call or a shared file helper, with errno turned into
 * the returned error where the call is made here. Callers get the steps from file_operations(),
 * which picks the installed replacement if there is one and otherwise a single default object.
 */
#include "platform/file_operations.hpp"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "files/fresh_entry.hpp"
#include "files/posix_file.hpp"

namespace tovik::platform {

namespace {

OverrideSlot<std::shared_ptr<FileOperations>> installed_operations;

FileOperations& system_operations() {
    static FileOperations operations;
    return operations;
}

}  // namespace

Result<void> FileOperations::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::from_errno(errno));
    return {};
}

Result<void> FileOperations::hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
    // Unlike rename, link fails with EEXIST when the new name is taken, so an existing file is not
    // replaced.
    if (::link(existing.c_str(), link.c_str()) != 0) return fail(Error::from_errno(errno));
    return {};
}

Result<void> FileOperations::copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return copy_to_fresh_file(from, to);
}

Result<void> FileOperations::copy_into(const std::filesystem::path& from, const HeldWorkingEntry& to) {
    return copy_into_open_file(from, to.fd(), to.path());
}

Result<void> FileOperations::remove(const std::filesystem::path& path) {
    // unlink acts on the name itself: a symbolic link goes and its target stays.
    if (::unlink(path.c_str()) != 0) return fail(Error::from_errno(errno));
    return {};
}

Result<void> FileOperations::flush_file(const std::filesystem::path& path) { return sync_file(path); }

void FileOperations::flush_folder(const std::filesystem::path& folder) { sync_folder(folder); }

FileOperations& file_operations() {
    // Installed operations live until the scope that installed them ends.
    const auto installed = installed_operations.get();
    // The returned reference owns nothing, so callers must not keep it past the installing scope.
    return installed ? *installed : system_operations();
}

std::shared_ptr<FileOperations> set_file_operations(std::shared_ptr<FileOperations> operations) {
    return installed_operations.exchange(std::move(operations));
}

}  // namespace tovik::platform
