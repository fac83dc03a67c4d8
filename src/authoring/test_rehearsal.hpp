// The offline rehearsal of a package's installation that ends `tovik test`:
// the package is laid out in a rehearsal directory inside `.tovik` as an
// install into an application directory would place it, from the package
// directory instead of the store; exports are checked against the
// manifest's checksums and the package's lock record is written and read
// back. Nothing is downloaded and no init script is run.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "authoring/check_command.hpp"
#include "authoring/check_report.hpp"
#include "manifest/export_entry.hpp"
#include "manifest/json_value.hpp"
#include "manifest/package_type.hpp"
#include "manifest/tovik_error.hpp"

namespace tovik {

struct TestRehearsal {
    std::filesystem::path work_dir;
    // One {"source", "target"} object per copied file, in the order of copying.
    std::vector<JsonValue> files;
    bool kept = false;
};

// Where a package's own files go below the application directory: nothing
// for app and core, "libary" for sys (shared, without the name), else
// "web", "plugins", "apps" or "models" joined with the name.
std::filesystem::path package_install_subdir(PackageType type, const std::string& name);

// Where the exported `file` lands under `base`. A system library's bare file
// name goes into "libary"; a system file given with folders lands relative
// to `base` itself. `file` must have passed the path gate.
std::filesystem::path export_install_path(const std::filesystem::path& base, PackageType type, const std::string& name,
                                          const std::string& file);

// The final file name of each export's `file` mapped to the export's key;
// of two exports with the same file name, the later one in map order wins.
std::map<std::string, std::string> export_targets_by_file_name(const ExportsMap& exports);

// Rehearses the package in `package_dir` (absolute) under `test_dir`
// (`package_dir`/.tovik), appending its items to `report`. `work_dir`, when
// given, must name a new directory inside `test_dir` (code 2 otherwise);
// the default is "run-{pid}/tovik-test-{nanoseconds}". The rehearsal
// directory is removed at the end unless `keep`; after an error it stays.
std::expected<TestRehearsal, TovikError> build_test_rehearsal(const std::filesystem::path& package_dir,
                                                               const PackageSelfCheck& self_check, bool manifest_only,
                                                               bool keep,
                                                               const std::optional<std::filesystem::path>& work_dir,
                                                               const std::filesystem::path& test_dir, CheckReport& report);

}  // namespace tovik
