/*
 * Prints what the store offers in the two design folders, set against the local manifest. For each
 * folder run_package_discovery tries the index first, and only when that gives no usable object
 * does list_folder list the keys and read the manifests one by one. Both ways end in
 * report_package, which picks the line to print. A problem with the index is passed over silently,
 * while problems in the listing are printed.
 */
#include "update/package_discovery.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "config/s3_settings.hpp"
#include "fetch/remote_reads.hpp"
#include "manifest/package_type.hpp"
#include "store/store_reads.hpp"
#include "update/app_manifest.hpp"

namespace tovik {

namespace {

// The folders are scanned and printed in this order.
constexpr DependencyKind kDiscoveredKinds[] = {DependencyKind::design_plugins, DependencyKind::design_soft};

constexpr std::string_view kUnknownVersion = "?";

// A member that is not text counts as absent, so a version written as the number 2 gives the
// fallback. The callers make sure that the value is an object first.
std::string text_member_or(const JsonValue& object, std::string_view key, std::string fallback) {
    const auto member = object.find(key);
    if (member != object.end() && member->is_string()) return member->get<std::string>();
    return fallback;
}

// For a declared package the line shows the manifest's own version text beside the store's,
// without comparing them; the folder appears only for undeclared ones.
void report_package(std::string_view name, std::string_view version, std::string_view folder,
                    const DependencyMap& declared) {
    if (const auto found = declared.find(std::string(name)); found != declared.end()) {
        print_line(format_text("  [已声明] {} {}（本地 {}）", name, version, found->second));
    } else {
        print_line(format_text("  [未声明] {} {}（{}）", name, version, folder));
    }
}

// The `packages` object of the folder's index, when the index can be read and is usable.
std::optional<JsonValue> read_index_packages(const std::string& index_key) {
    // Each failure in this function gives the same empty answer, which sends the caller on to the
    // folder listing.
    auto text = read_location_text(index_key);
    if (!text) return std::nullopt;
    auto document = parse_json_value(*text);
    if (!document || !document->is_object()) return std::nullopt;
    auto packages = document->find("packages");
    if (packages == document->end() || !packages->is_object()) return std::nullopt;
    return std::move(*packages);
}

// The package name of a latest-manifest key "{folder}/{name}/tovik.json";
// deeper keys (versioned manifests) and other files give none.
std::optional<std::string_view> manifest_key_package(std::string_view key) {
    // Two slashes mean exactly one component between folder and file: "design_soft/x/tovik.json"
    // passes, while "design_soft/x/1.0/tovik.json" has three and is left out.
    if (!key.ends_with("/tovik.json") || std::count(key.begin(), key.end(), '/') != 2) return std::nullopt;
    const auto first = key.find('/');
    // In "design_soft/x/tovik.json" the slashes are at 11 and 13, so one character from position
    // 12 is taken: "x". The result is a view into the key and must not outlive it.
    return key.substr(first + 1, key.rfind('/') - first - 1);
}

void list_folder(std::string_view folder, const DependencyMap& declared) {
    const std::string prefix = format_text("{}/", folder);
    print_line(format_text("扫描线上目录: {}", prefix));
    // Asked for only here, so a folder whose index was usable never reaches this check.
    if (auto ok = require_s3_credentials(); !ok) {
        print_line(format_text("  列出 {} 失败: {}", prefix, ok.error().chain()));
        return;
    }
    // The filter keeps only keys that give a package name, which is why the name can be
    // dereferenced in the loop below without a test.
    auto keys = s3_list_keys(effective_s3_bucket(), prefix,
                             [](std::string_view key) { return manifest_key_package(key).has_value(); });
    if (!keys) {
        print_line(format_text("  列出 {} 失败: {}", prefix, keys.error()));
        return;
    }
    for (const auto& key : *keys) {
        const auto name = manifest_key_package(key);
        auto text = read_location_text(key);
        if (!text) {
            print_line(format_text("  读取 {} 失败: {}", key, text.error()));
            continue;
        }
        auto document = parse_json_value(*text);
        if (!document) {
            print_line(format_text("  解析 {} 失败: {}", key, document.error()));
            continue;
        }
        // A document that parses but is no object, such as a list, is still reported, with "?" as
        // its version.
        const std::string version =
            document->is_object() ? text_member_or(*document, "version", std::string(kUnknownVersion)) : std::string(kUnknownVersion);
        report_package(*name, version, folder, declared);
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> index_package_entries(const JsonValue& packages) {
    if (!packages.is_object()) return {};
    // The map supplies both the order and the uniqueness: {"a": "1.0", "b": {"name": "a",
    // "version": "2.0"}} ends as the single pair a, 2.0, because the second member overwrites the
    // first.
    std::map<std::string, std::string> by_name;
    for (const auto& [key, value] : packages.items()) {
        if (value.is_string()) {
            by_name.insert_or_assign(key, value.get<std::string>());
        } else if (value.is_object()) {
            by_name.insert_or_assign(text_member_or(value, "name", key), text_member_or(value, "version", std::string(kUnknownVersion)));
        } else {
            by_name.insert_or_assign(key, std::string(kUnknownVersion));
        }
    }
    return {by_name.begin(), by_name.end()};
}

CommandResult run_package_discovery() {
    auto manifest = read_local_manifest();
    if (!manifest) return std::unexpected(command_error(exit_code::failure, "扫描失败", manifest.error()));
    for (DependencyKind kind : kDiscoveredKinds) {
        const std::string_view folder = package_type_store_folder(dependency_kind_package_type(kind));
        const DependencyMap& declared = dependency_map_of(*manifest, kind);
        const std::string index_key = format_text("{}/packages.json", folder);
        // An index with an empty packages object still counts as usable: the heading is printed
        // with nothing below it, and the folder is not listed.
        if (auto packages = read_index_packages(index_key)) {
            print_line(format_text("扫描线上包索引: {}", index_key));
            for (const auto& [name, version] : index_package_entries(*packages)) {
                report_package(name, version, folder, declared);
            }
            continue;
        }
        list_folder(folder, declared);
    }
    return {};
}

}  // namespace tovik
