// The lock file tovik.lock in the current directory: one record per installed
// package. Every operation reads the file, or the copy the calling thread's run
// keeps of it while the file is unchanged (`LocalDocuments`); every change
// rewrites it whole (through a temporary file beside it, renamed over it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "manifest/tool_files.hpp"

namespace tovik {

inline constexpr std::string_view lock_file_name = tool_files::lock;

struct PackageLock {
    std::string name;
    std::optional<std::string> uuid;
    std::string version;
    // The version requirement the package was installed under.
    std::optional<std::string> declared;
    // The written name of the package type.
    std::string type;
    std::vector<std::vector<std::string>> loader;

    bool operator==(const PackageLock&) const = default;
};

struct TovikLock {
    std::vector<PackageLock> package;

    bool operator==(const TovikLock&) const = default;
};

// The records of "tovik.lock" in file order; an empty list when the file does
// not exist. "读取锁文件 tovik.lock 失败" when it cannot be read (also when
// its metadata cannot be read), "解析锁文件 tovik.lock 失败" when it does not parse.
Result<std::vector<PackageLock>> read_lock_packages();

// The same for the "tovik.lock" of `folder`.
Result<std::vector<PackageLock>> read_lock_packages_in(const std::filesystem::path& folder);

// Rewrites "tovik.lock" with the records and prints "  锁文件已更新: tovik.lock".
Result<void> write_lock_packages(const std::vector<PackageLock>& packages);

// The first record whose name, or uuid, equals `key` byte for byte.
Result<std::optional<PackageLock>> find_lock_package(std::string_view key);
Result<std::optional<std::string>> locked_package_version(std::string_view key);

// A package's own record: the first whose name is `name` and whose type is
// `type`, byte for byte. A record of that name under another type is another
// package's.
Result<std::optional<PackageLock>> find_lock_package(std::string_view name, std::string_view type);
Result<std::optional<std::string>> locked_package_version(std::string_view name, std::string_view type);

// What tovik.lock records of `name`, looked at once and without copying the
// other records: the package's own record under `type` (as
// `find_lock_package` finds it) and the type of the first record of that
// name under another type, if any.
struct LockRecordsOfName {
    std::optional<PackageLock> own;
    std::optional<std::string> other_type;
};
Result<LockRecordsOfName> find_lock_records_of_name(std::string_view name, std::string_view type);

// True when an upsert of `name` (with `uuid`, when given) replaces `record`:
// the record has this name, or this uuid.
bool upsert_replaces(const PackageLock& record, const std::optional<std::string>& uuid, std::string_view name);

// Replaces every record with this name (and, when a uuid is given, every record
// with this uuid) by one new record at the end. `declared` is recorded trimmed;
// blank or "latest" is recorded as absent.
Result<void> upsert_lock_package(std::optional<std::string> uuid, std::string name, std::string version,
                                 std::optional<std::string> declared, std::string type,
                                 std::vector<std::vector<std::string>> loader);

// Removes every record that matches `key`; writes the file also when none did.
Result<void> remove_lock_package(std::string_view key);

// Removes the records of `name` under `type` only; writes the file also when none was there.
Result<void> remove_lock_package(std::string_view name, std::string_view type);

Result<TovikLock> parse_lock_json(std::string_view text);
std::string lock_to_pretty_json(const TovikLock& lock);

}  // namespace tovik
