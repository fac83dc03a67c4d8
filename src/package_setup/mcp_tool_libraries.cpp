/*
 * Checks the native libraries that a package's MCP tools name against what the application folder
 * holds. The tool list comes from mcp.json, and each tool is either described inline or in a file
 * beside it; both forms end up as one JSON object whose `transport` gives a library and a uuid.
 * For each new pair, the library file is looked for first and its recorded uuid is compared
 * second. Problems in a tool's description draw a warning or are passed over, while a library that
 * is absent, has no recorded uuid or has a different one stops the check with an error.
 */
#include "package_setup/mcp_tool_libraries.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/text_file.hpp"
#include "manifest/json_value.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/package_type.hpp"
#include "manifest/path_validation.hpp"
#include "manifest/platform.hpp"

namespace tovik {

namespace {

namespace fs = std::filesystem;

// A path whose status cannot be read counts as absent, so errors here lead to the next candidate
// and not to a failure.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

// The folder that holds mcp.json: the package directory, else its "mcp" folder.
std::optional<fs::path> find_tool_folder(const fs::path& package_dir) {
    // The file at the top wins when both exist; the one in "mcp" is then not read.
    if (path_exists(package_dir / "mcp.json")) return package_dir;
    if (path_exists(package_dir / "mcp" / "mcp.json")) return package_dir / "mcp";
    return std::nullopt;
}

Result<JsonValue> read_json_file(const fs::path& path) {
    auto text = read_utf8_file(path);
    if (!text) return fail(std::move(text.error()));
    return parse_json_value(*text);
}

// A member that is a text and not blank, trimmed.
std::optional<std::string> nonblank_text_member(const JsonValue& object, const char* member) {
    // The value may be of any JSON type, for example a `transport` that is a plain text, so the
    // type is tested before the lookup.
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(member);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    const std::string text = trim_unicode(found->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return text;
}

// The index counts from 0 as in the file: the second tool, named "mesh", is shown as "mesh" with
// tools[1], and without a usable name as tools[1] alone.
std::string inline_tool_label(const JsonValue& tool, std::size_t index) {
    if (auto name = nonblank_text_member(tool, "name")) return format_text("内联工具 {}（tools[{}]）", *name, index);
    return format_text("内联工具 tools[{}]", index);
}

// The order is the order of the search: on "arm" an "alib" file is tried before an "so" file. A
// platform not listed falls back to "so".
std::vector<std::string_view> library_extensions(std::string_view platform) {
    if (platform == "windows") return {"dll"};
    if (platform == "macos") return {"dylib"};
    if (platform == "arm") return {"alib", "so"};
    return {"so"};
}

// The library file for the current platform. A name that is not one plain
// file name cannot be loaded from `libary`, so it is never looked up.
Result<void> require_library_file(const fs::path& library_folder, const std::string& library) {
    // The candidates are built before the name is validated because the error message lists them
    // in either case. For the library "mesh" on "windows" the list is "mesh.dll".
    std::vector<std::string> candidates;
    for (const auto extension : library_extensions(current_platform())) {
        candidates.push_back(format_text("{}.{}", library, extension));
    }
    // Without this test a name containing a path could reach files outside the library folder.
    if (validate_library_name(library)) {
        for (const auto& candidate : candidates)
            if (path_exists(library_folder / candidate)) return {};
    }
    return fail(format_text("库文件不存在: {}（尝试: {}）；请在插件 tovik.json 的 dependencies-sys 中声明 {}",
                            library_folder.string(), join_texts(candidates, ", "), library));
}

// The uuid of the library's own manifest in `libary`, else of its lock record.
Result<std::string> recorded_library_uuid(const fs::path& library_folder, const std::string& library) {
    const fs::path manifest = library_folder / library / "tovik.json";
    if (validate_library_name(library)) {
        // A manifest that is missing, unreadable, not an object or without a text `uuid` is no
        // error here; the search goes on to the lock record.
        if (auto value = read_json_file(manifest); value && value->is_object()) {
            const auto uuid = value->find("uuid");
            if (uuid != value->end() && uuid->is_string()) return uuid->get<std::string>();
        }
    }
    // Only a record of the `sys` dependency kind is asked for. A failed lookup, no record and a
    // record without a uuid all end in the same error below.
    if (auto record = find_lock_package(library, dependency_kind_name(DependencyKind::sys));
        record && *record && (*record)->uuid)
        return *(*record)->uuid;
    return fail(format_text("无法读取库 {} 的 uuid（{} 或 tovik.lock）", library, manifest.string()));
}

// The file is checked before the uuid, so a library that is recorded but has no file is reported
// as missing and not as a mismatch.
Result<void> check_tool_library(const fs::path& library_folder, const std::string& library, const std::string& uuid) {
    if (auto present = require_library_file(library_folder, library); !present) return present;
    auto recorded = recorded_library_uuid(library_folder, library);
    if (!recorded) return fail(std::move(recorded.error()));
    // The comparison is on exact text, so a difference in letter case alone is a mismatch.
    if (*recorded != uuid) return fail(format_text("库 {} 的 uuid 不匹配：期望 {}，实际 {}", library, uuid, *recorded));
    print_line(format_text("  MCP 库校验通过: {} ({})", library, uuid));
    return {};
}

}  // namespace

Result<void> verify_mcp_tool_libraries(const std::string& package_dir, const std::string& app_dir) {
    const auto tool_folder = find_tool_folder(package_dir);
    // Having no mcp.json is success, as most of the checks below are: a root that is not an
    // object, or `tools` that is missing or not an array, means there is nothing to verify. A file
    // that cannot be read or parsed is an error.
    if (!tool_folder) return {};
    const fs::path mcp_file = *tool_folder / "mcp.json";
    auto text = read_utf8_file(mcp_file);
    if (!text) return fail(std::move(text.error()).context(format_text("读取 {} 失败", mcp_file.string())));
    auto mcp = parse_json_value(*text);
    if (!mcp) return fail(std::move(mcp.error()).context(format_text("解析 {} 失败", mcp_file.string())));
    if (!mcp->is_object()) return {};
    const auto tools = mcp->find("tools");
    if (tools == mcp->end() || !tools->is_array()) return {};

    const fs::path library_folder = fs::path(app_dir) / "libary";
    // Holds the (library, uuid) pairs already met in this call, so tools sharing a library cost
    // one check and print one line.
    std::set<std::pair<std::string, std::string>> checked;
    for (std::size_t index = 0; index < tools->size(); ++index) {
        const JsonValue& element = (*tools)[index];
        // Owns the tool read from a description file; it must live as long as the `tool` reference
        // below, which may refer to it.
        JsonValue described;
        std::string label;
        if (element.is_string()) {
            label = element.get<std::string>();
            // Only files directly beside mcp.json are read; an entry with a separator of either
            // kind is skipped without a warning.
            if (label.find_first_of("/\\") != std::string::npos) continue;
            auto tool_text = read_utf8_file(*tool_folder / label);
            if (!tool_text) {
                eprint_line(format_text("  警告: 跳过 MCP 工具 {}：读取失败 {}", label, tool_text.error().chain()));
                continue;
            }
            auto parsed = parse_json_value(*tool_text);
            if (!parsed) {
                eprint_line(format_text("  警告: 跳过 MCP 工具 {}：解析失败 {}", label, parsed.error().chain()));
                continue;
            }
            described = std::move(*parsed);
        } else if (element.is_object()) {
            label = inline_tool_label(element, index);
        } else {
            continue;
        }
        // Refers to the inline element or to the parsed file, so the rest of the loop need not
        // know which form the tool had.
        const JsonValue& tool = element.is_object() ? element : described;
        // A tool without `transport` is passed over silently, and testing for the member first
        // keeps the const lookup on the next line from meeting a missing key.
        if (!tool.is_object() || !tool.contains("transport")) continue;
        const JsonValue& transport = tool["transport"];
        const auto library = nonblank_text_member(transport, "library");
        if (!library) {
            eprint_line(format_text("  警告: MCP 工具 {} 的 transport.library 缺失，已跳过校验", label));
            continue;
        }
        const auto uuid = nonblank_text_member(transport, "library_uuid");
        if (!uuid) {
            eprint_line(format_text("  警告: MCP 工具 {} 的 transport.library_uuid 缺失，已跳过校验", label));
            continue;
        }
        // The uuid is part of the key: "mesh" with uuid A twice is checked once, but "mesh" with
        // uuid B is checked again and fails if A is the recorded one.
        if (!checked.emplace(*library, *uuid).second) continue;
        if (auto verified = check_tool_library(library_folder, *library, *uuid); !verified)
            return fail(std::move(verified.error()).context(format_text("MCP 工具 {} 关联的库 {} 校验失败", label, *library)));
    }
    return {};
}

}  // namespace tovik
