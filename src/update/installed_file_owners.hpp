// Which package owns which file of the application folder, and the one rule
// every kind of package is held to before anything of it is downloaded: a
// package writes only its own files. Paths are relative to the application
// directory in normalised form ("libary/libz.so") and compare as on the
// platform the tool is made for: without case (simple Unicode case folding,
// no normalisation), and without the dots and spaces that end a name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "manifest/lock_file.hpp"

namespace tovik {

// A path as the platform the tool is made for compares it: without case
// (simple Unicode case folding, so "ÉLIB.DLL" is "élib.dll"), and without the
// dots and spaces that end a name, which that system drops ("tovik.lock." and
// "Tovik.Lock " open "tovik.lock"; "web/site./x" lies in "web/site"). A name
// left empty vanishes.
std::string comparable_path(std::string_view path);

// Why a package may not write a file, and whose file it is.
struct FileRefusal {
    enum class Reason { tool_file, tool_folder, owned };
    Reason reason;
    std::string owner;  // the owning package, for `owned`

    // "包 {package} 的文件 {path} 是 tovik 自己的文件，已拒绝安装",
    // "包 {} 的文件 {} 是 tovik 使用的目录，已拒绝安装" or
    // "包 {} 的文件 {} 属于包 {owner}，已拒绝安装".
    std::string message(std::string_view package, std::string_view path) const;
};

class InstalledFileOwners {
public:
    explicit InstalledFileOwners(const std::vector<PackageLock>& records);

    // Why `package` (its lock type `type`) may not write `path`, or none:
    // - the tool's own files (the closed list at the top of the folder, the
    //   working names anywhere) are never a package's;
    // - the layout's folders ("libary", "web", "models", "plugins", "apps")
    //   and the package folders below them are never a file, and nothing lands
    //   in another package's folder;
    // - a file another lock record lists (its loader entries, a design
    //   plugin's library copied into "libary", the copy under the
    //   "{stem}.dll" name by which setup calls load a system library, when
    //   its install made that copy) is that package's; a package
    //   may replace its own earlier files (the application also those its
    //   records under older names list), and a package that lists a file as
    //   its own keeps it against another's loader name. A path above or below
    //   another package's file counts as its file.
    std::optional<FileRefusal> refusal(std::string_view package, std::string_view type, std::string_view path) const;

    // The first refused path as the package's failure (`FileRefusal::message`);
    // success when every path may be written.
    Result<void> check(std::string_view package, std::string_view type, const std::vector<std::string>& paths) const;

private:
    struct OwnedPath {
        std::string path;  // case-folded
        std::string owner;
        std::string type;
        bool loader_name_copy = false;
    };

    std::vector<OwnedPath> files_;
    std::vector<OwnedPath> folders_;  // the package folders below the layout's folders
};

// Reads tovik.lock of the current directory and checks `package` (lock type
// `type`, its store manifest's `uuid`) before anything of it is written: that
// its record takes over no record still wanted (`check_record_takeover`),
// and the files it is about to write: `files` as its exports name them
// (placed by `package_file_path`), `paths` relative to the application
// directory. The files of records it takes over are its own. The owners, for
// further decisions, or the first refusal.
Result<InstalledFileOwners> check_package_files(std::string_view package, std::string_view type,
                                                const std::optional<std::string>& uuid,
                                                const std::vector<std::string>& files,
                                                const std::vector<std::string>& paths = {});

// The same against `records`, the lock records as they stand when the
// package's turn comes (the update check's view of a run still to come).
Result<InstalledFileOwners> check_package_files(const std::vector<PackageLock>& records, std::string_view package,
                                                std::string_view type, const std::optional<std::string>& uuid,
                                                const std::vector<std::string>& files,
                                                const std::vector<std::string>& paths = {});

}  // namespace tovik
