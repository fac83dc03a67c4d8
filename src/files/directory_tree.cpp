/*
 * Tries mkdir first and climbs to the parent only on ENOENT, so missing folders are made from the
 * top down as the recursion returns.
 */
#include "files/directory_tree.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace tovik {

namespace {

bool is_existing_directory(const std::filesystem::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<void> create_directory_tree(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    int err = errno;
    if (err == ENOENT) {
        // Make the missing parent first, then try again.
        const auto parent = dir.parent_path();
        // A bare relative name or the root has nothing above it to make, which ends the recursion.
        if (parent.empty() || parent == dir) return fail(Error::from_errno(err));
        if (auto made = create_directory_tree(parent); !made) return made;
        if (::mkdir(dir.c_str(), 0777) == 0) return {};
        err = errno;
    }
    // Asked last, so a folder that another process made meanwhile also counts.
    if (is_existing_directory(dir)) return {};
    return fail(Error::from_errno(err));
}

}  // namespace tovik
