// The dependency step of `tovik test`: the test manifest (the package's
// manifest with its test dependencies merged in), its installation into the
// dependency directory on a worker thread, and the lock records read back.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "authoring/check_report.hpp"
#include "manifest/json_value.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/tovik_config.hpp"
#include "manifest/tovik_error.hpp"

namespace tovik {

// A copy of the manifest in which every dependency map also holds the test
// dependencies of its kind (the test requirement wins). An unknown kind text
// fails with "test-dependency 包含未知包类型: {}", code 3.
std::expected<TovikConfig, TovikError> check_test_dependency_types(const TovikConfig& manifest);

// The worker's body: installs what the manifest depends on (no init
// scripts) into the application directory `app_dir`; the failure is the
// error with its whole chain.
std::expected<void, std::string> run_test_dependency_install(const TovikConfig& manifest,
                                                             const std::filesystem::path& app_dir);

// One {"type", "name", "version", "declared", "target"} object per record, in order.
std::vector<JsonValue> lock_records_to_json(const std::vector<PackageLock>& records, const std::string& target);

// Writes the test manifest to `env_dir`/tovik.json and installs it there on
// the worker thread "tovik-test-deps", with `env_dir` (made canonical) as the
// current directory and TOVIK_APP_DIR while it runs; both are restored
// afterwards on every path. Appends the items of the step; gives the
// dependency records, or the failure that becomes the item "依赖安装".
std::expected<std::vector<JsonValue>, TovikError> install_test_dependencies(const TovikConfig& test_manifest,
                                                                            const std::filesystem::path& env_dir,
                                                                            CheckReport& report);

}  // namespace tovik
