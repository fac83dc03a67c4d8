// Whose lock records a package's record may take over. Recording a package
// replaces every record of its name and every record of its uuid: that is how
// a package renamed in the store takes the place of its older record, and the
// files that record lists become its own. A store manifest may claim any name
// and any uuid, so no package takes over the record of another package that
// the application still wants.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/tovik_config.hpp"
#include "update/dependency_resolution.hpp"

namespace tovik {

// While it lives, the calling thread's package installs know which packages
// the application still wants: those it declares and those resolved for it
// in this run. A run does not follow the dependencies of every package (not
// those of a package reached through another that is up to date), so before
// a record outside that set is taken over, `everything` is asked once for a
// resolution that follows them all; the packages it found are wanted too,
// and when it could not read every manifest every record counts as wanted.
// Without a scope every recorded package counts as wanted, so that a package
// takes over no record but its own. The application's records are always
// wanted. Scopes nest; the innermost holds.
class ScopedWantedPackages {
public:
    using FullResolution = std::function<DependencyResolution()>;

    ScopedWantedPackages(const TovikConfig& application, const DependencyResolution& resolution,
                         FullResolution everything);
    ~ScopedWantedPackages();
    ScopedWantedPackages(const ScopedWantedPackages&) = delete;
    ScopedWantedPackages& operator=(const ScopedWantedPackages&) = delete;

    using Packages = std::set<std::pair<std::string, std::string>>;  // lock type, name

    struct Wanted {
        Packages packages;
        FullResolution everything;  // emptied once asked
        bool complete = false;      // `everything` answered with every manifest read
    };

private:
    std::optional<Wanted> previous_;
};

// The records whose files stay their owners' once `package` (its lock type
// `type`, its store manifest's `uuid`) is recorded: every record but those
// its record takes over, records of another name with its uuid whose packages
// are no longer wanted (a package renamed in the store). Its own earlier
// record (its name and type; for the application, every "app" record) stays.
// A record of its name under another type is never taken over: the package is
// refused with `lock_name_clash`'s text. When its record would take over a
// record still wanted, the package is refused:
// "包 {package} 与包 {other} 的标识（uuid {uuid}）相同，已拒绝安装".
Result<std::vector<PackageLock>> check_record_takeover(std::string_view package, std::string_view type,
                                                       const std::optional<std::string>& uuid,
                                                       std::vector<PackageLock> records);

// tovik.lock keeps one record per name, so a package of `name` and lock type
// `type` cannot be installed while a record of that name has another type:
// "包 {name} 已作为 {its type's label} 安装；tovik.lock 按包名记录，同名的
// {type's label} 包无法同时安装" when `records` hold such a record.
std::optional<std::string> lock_name_clash(const std::vector<PackageLock>& records, std::string_view name,
                                           std::string_view type);

// The same against tovik.lock of the current directory, as a failure; a lock
// that cannot be read holds no clash here (the steps that read it next fail).
Result<void> refuse_lock_name_clash(std::string_view name, std::string_view type);

// The same against the records of `name` that the caller has just looked up
// (`find_lock_records_of_name`).
Result<void> refuse_lock_name_clash(const Result<LockRecordsOfName>& records, std::string_view name,
                                    std::string_view type);

}  // namespace tovik
