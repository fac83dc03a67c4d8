// Dropping the lock records of packages whose installed files are gone, so
// that the run fetches them again.
#pragma once

#include <vector>

#include "manifest/lock_file.hpp"

namespace tovik {

// For each record of tovik.lock with a loader list, in file order: when one
// of its files is missing (an entry with fewer than two texts counts as
// missing), prints "  本地文件缺失: {}，标记为需要更新" and removes the
// package's records (its name under its type: a record of the name under
// another type is another package's and stays). An unreadable lock file examines nothing. Never fails.
// The caller holds the folder's run lock.
void local_package_files_missing();

// The same for `update --check`, which otherwise works without the run lock:
// the records are removed from tovik.lock only when the folder's run lock
// can be taken at once (else, while another run holds the folder, the file
// stays as it is), and then as the lock file and the files are under that
// lock (a run that held the folder may have written both meanwhile).
// Returns the records without those of the packages whose files are
// missing, whether or not the file was written, so that the check counts
// them as not installed; none when the lock file cannot be read.
std::vector<PackageLock> lock_records_without_missing_files();

}  // namespace tovik
