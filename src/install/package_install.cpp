/*
 * Installs one package by recording it in the directory's tovik.json first and starting the
 * install after that. The manifest is made when missing, read back, given the chosen version and
 * rewritten; only then is run_post_install_init called. A ManifestRollback spans these steps, so a
 * return that comes after an edit and without keep() undoes it.
 */
#include "install/package_install.hpp"

#include <optional>
#include <system_error>

#include "authoring/manifest_template.hpp"
#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "fetch/remote_reads.hpp"
#include "files/path_display.hpp"
#include "files/text_file.hpp"
#include "install/file_presence.hpp"
#include "manifest/json_output.hpp"
#include "manifest/json_value.hpp"
#include "update/install_init_jobs.hpp"
#include "update/package_install_runs.hpp"

namespace tovik {

namespace {

// Used for a manifest that cannot be read, parsed or written or has the wrong shape; store and
// install failures carry exit_code::failure instead.
std::unexpected<TovikError> data_error(std::string message) {
    return std::unexpected(TovikError{exit_code::data, std::move(message)});
}

Result<void> write_manifest(const std::filesystem::path& path, const JsonValue& manifest) {
    return write_file_replacing_unfollowed(path, value_to_pretty_json(manifest));
}

// The name of a manifest made for the directory: its last component, trimmed;
// "app" when there is none or it is blank.
std::string directory_app_name(const std::filesystem::path& dir) {
    std::filesystem::path normal = dir.lexically_normal();
    // A trailing slash leaves no last component, so the parent is taken: "work/shop/" gives
    // "shop".
    if (!normal.has_filename()) normal = normal.parent_path();
    std::string name = trim_unicode(to_utf8_lossy(normal.filename().native()));
    if (name.empty() || name == "/") return "app";
    return name;
}

// A failed install leaves the manifest as it found it: the bytes it held are
// written back, and a manifest this command made is removed. An install whose
// packages were installed and whose init scripts wait for the next update
// keeps its edit (`keep`).
class ManifestRollback {
public:
    explicit ManifestRollback(std::filesystem::path path) : path_(std::move(path)) {}
    // Acts only when the file was changed and not kept. Stored original bytes are written back;
    // without them the file was made by this command and is removed. Errors are ignored, since a
    // destructor has no way to return them.
    ~ManifestRollback() {
        if (kept_ || !changed_) return;
        if (original_) {
            (void)write_file_replacing_unfollowed(path_, *original_);
        } else {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    ManifestRollback(const ManifestRollback&) = delete;
    ManifestRollback& operator=(const ManifestRollback&) = delete;

    void created() { changed_ = true; }
    void read(const std::string& original) {
        // After created() the text read back is this command's own template, so it is not stored:
        // original_ stays empty and the destructor removes the file.
        if (!changed_) original_ = original;
    }
    void rewritten() { changed_ = true; }
    void keep() { kept_ = true; }

private:
    std::filesystem::path path_;
    std::optional<std::string> original_;
    bool changed_ = false;
    bool kept_ = false;
};

}  // namespace

Result<std::string> fetch_latest_package_version(DependencyKind kind, std::string_view name) {
    const std::string location = format_text("{}/{}/tovik.json",
                                             package_type_store_folder(dependency_kind_package_type(kind)), name);
    auto text = read_location_text(location);
    if (!text) return fail(std::move(text.error()));
    auto value = parse_json_value(*text);
    if (!value) return fail(format_text("解析 {} 失败: {}", location, value.error()));
    // The order matters: the member is looked up only in an object, and its type is tested only
    // once it is known to exist.
    if (!value->is_object() || !value->contains("version") || !(*value)["version"].is_string())
        return fail(format_text("{} 缺少 version", location));
    return (*value)["version"].get<std::string>();
}

CommandResult install_package_command(const std::filesystem::path& install_dir, DependencyKind kind,
                                      std::string_view name, const std::optional<std::string>& version, bool offline,
                                      bool json) {
    const std::filesystem::path manifest_path = install_dir / "tovik.json";
    const std::string shown_path = display_path(manifest_path);

    auto present = file_is_present(manifest_path);
    if (!present) return data_error(format_text("读取 {} 失败: {}", shown_path, present.error()));
    // Declared before the first write so that each later return passes through its destructor.
    // Until created() or rewritten() is called it leaves the file alone.
    ManifestRollback rollback(manifest_path);
    if (!*present) {
        const auto created = build_manifest_template(PackageType::app, directory_app_name(install_dir), "0.1.0", true);
        if (!created) return std::unexpected(error_from_chain(created.error()));
        if (auto written = write_manifest(manifest_path, *created); !written)
            return data_error(format_text("写入 {} 失败: {}", shown_path, written.error()));
        rollback.created();
        if (!json) print_line(format_text("未找到 tovik.json，已初始化应用清单（type=app）: {}", shown_path));
    }

    // A manifest just created is read back too, so both cases go on from the bytes on disk.
    auto text = read_utf8_file(manifest_path);
    if (!text) return data_error(format_text("读取 {} 失败: {}", shown_path, text.error()));
    rollback.read(*text);
    auto manifest = parse_json_value(*text);
    if (!manifest) return data_error(format_text("解析 tovik.json 失败: {}", manifest.error()));

    std::string chosen_version;
    if (version) {
        chosen_version = *version;
    } else if (offline) {
        // Without a given version the number would have to come from the store, which an offline
        // install does not ask. A manifest created above is removed again on this return.
        return std::unexpected(TovikError{
            exit_code::usage, "离线安装需要显式版本：tovik install <type> <name>@<version> --offline"});
    } else {
        auto latest = fetch_latest_package_version(kind, name);
        if (!latest)
            return std::unexpected(TovikError{exit_code::failure, format_text("获取线上版本失败: {:#}", latest.error())});
        chosen_version = std::move(*latest);
    }

    if (!manifest->is_object()) return data_error("tovik.json 不是 JSON 对象");
    const std::string section_key(dependency_kind_manifest_key(kind));
    if (!manifest->contains(section_key)) (*manifest)[section_key] = JsonValue::object();
    JsonValue& section = (*manifest)[section_key];
    if (!section.is_object()) return data_error(format_text("{} 不是对象", section_key));
    // Replaces an entry already there: with "1.0.0" recorded and "1.2.0" chosen, the section holds
    // just "1.2.0" for this name.
    section[std::string(name)] = chosen_version;
    // Marked before the write, so that a failed write also triggers the rollback.
    rollback.rewritten();
    if (auto written = write_manifest(manifest_path, *manifest); !written)
        return data_error(format_text("写入 {} 失败: {}", shown_path, written.error()));

    print_line(format_text("已写入 {}（{}）: {}@{}；开始安装目标包", shown_path, section_key, name, chosen_version));
    if (auto installed = run_post_install_init(kind, name, chosen_version, !offline); !installed) {
        // Installed with init scripts that did not all run: the next update runs them, for a declared package only.
        if (installed.error().has_tag(tags::init_scripts_unfinished)) rollback.keep();
        return std::unexpected(TovikError{exit_code::failure, format_text("安装失败: {:#}", installed.error())});
    }
    // From here the edit stays; without this call the destructor would revert the manifest after a
    // successful install.
    rollback.keep();

    if (json) {
        print_json_line(JsonValue{{"dependency_key", section_key},
                                  {"name", std::string(name)},
                                  {"type", std::string(dependency_kind_name(kind))},
                                  {"version", chosen_version}});
    }
    return {};
}

}  // namespace tovik
