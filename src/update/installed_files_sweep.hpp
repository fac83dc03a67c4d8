// Dropping the lock records of packages whose installed files are gone, so
// that the run fetches them again.
#pragma once

namespace tovik {

// For each record of tovik.lock with a loader list, in file order: when one
// of its files is missing (an entry with fewer than two texts counts as
// missing), prints "  本地文件缺失: {}，标记为需要更新" and removes the
// package's records. An unreadable lock file examines nothing. Never fails.
void local_package_files_missing();

}  // namespace tovik
