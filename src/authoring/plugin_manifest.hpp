// The rule list of a design plugin package: manifest fields, targets, the AI
// switch, exports, `mcp.json` with its tools and `skills.json`. The rules turn
// every finding into a check item; only failed items block a publish.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/json_value.hpp"

#include "authoring/check_report.hpp"
#include "manifest/tovik_error.hpp"

namespace tovik {

// The reading of the manifest's `use_ai` member.
enum class UseAiSetting { disabled, enabled, invalid };

// Exported file name -> source path of that file in the package directory.
using ExportedFileMap = std::map<std::string, std::filesystem::path>;

// The design targets a plugin may name.
inline constexpr std::string_view design_targets[] = {"common", "coreldraw", "photoshop", "autocad", "orbicline"};

// All findings for the package in `package_dir`, in rule order. Reads files
// under the directory, writes nothing, never fails.
CheckReport validate_design_plugin_dir(const std::filesystem::path& package_dir, const JsonValue& manifest,
                                       std::string_view platform);

// Prints the findings and fails with code 3 when any item failed.
CommandResult validate_design_plugin(const std::filesystem::path& package_dir, const JsonValue& manifest,
                                     std::string_view platform);

UseAiSetting read_use_ai_setting(const JsonValue* use_ai);

// Checks that the manifest member `key` names `expected_file` and that this
// file is exported and present; gives its source path when it is.
std::optional<std::filesystem::path> check_manifest_file_ref(CheckReport& report, std::string_view key,
                                                             std::string_view expected_file,
                                                             const JsonValue& manifest,
                                                             const ExportedFileMap& exported);

// Reads and parses a plugin JSON file, adding the item "{file_name} 可解析".
std::optional<JsonValue> parse_plugin_json_file(CheckReport& report, std::string_view file_name,
                                                     const std::filesystem::path& path);

// The string elements of a JSON array, in order; other elements are skipped.
std::vector<std::string> collect_string_elements(const JsonValue& array);
// The names, in order, that are not design targets (compared exactly).
std::vector<std::string> invalid_targets(const std::vector<std::string>& names);

}  // namespace tovik
