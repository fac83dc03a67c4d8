/*
 * Decides from the lock record alone whether a package is behind the store's version, and prints
 * the reason with each answer.
 */
#include "update/lock_comparison.hpp"

#include <string>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/semver.hpp"

namespace tovik {

bool lock_needs_update(std::string_view name, std::string_view type, std::string_view remote_version) {
    const auto locked = locked_package_version(name, type);
    // A failed lookup and a lookup without a version take the same path, so an unreadable lock
    // leads to an update instead of a skipped package.
    if (!locked || !*locked) {
        print_line(format_text("  {} 不在锁文件中，需要更新", name));
        return true;
    }
    const std::string lock_version = strip_version_prefix_chars(**locked);
    const std::string remote = strip_version_prefix_chars(remote_version);
    if (lock_version == remote) {
        print_line(format_text("  {} 已是最新版本 (v{})", name, lock_version));
        return false;
    }
    // Equal texts have returned above, so what passes this test is not ranked lower: a locked
    // 1.3.0 against a remote 1.2.0 is kept, never downgraded.
    if (semver_less_than(lock_version, remote)) {
        print_line(format_text("  {} 需要更新: 锁文件 v{} -> 远程 v{}", name, lock_version, remote));
        return true;
    }
    print_line(format_text("  {} 锁文件版本 v{} 高于远程 v{}，无需更新", name, lock_version, remote));
    return false;
}

}  // namespace tovik
