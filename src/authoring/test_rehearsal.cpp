/*
 * Plays through the installation of a package in a work directory below `.tovik` and records in
 * the report what would fail. build_test_rehearsal chooses and creates the directory, writes the
 * manifest, copies the exports, then the init scripts, and finally writes a lock file from what
 * the exports step collected. A Rehearsal object carries the paths, the report and the lists of
 * placed files through these steps. Faults of single files become failed items and the work goes
 * on; failures to prepare the directory, the manifest or the lock end it with an error.
 */
#include "authoring/test_rehearsal.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "authoring/publish_rules.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/file_copy.hpp"
#include "files/path_display.hpp"
#include "files/text_file.hpp"
#include "integrity/checksum.hpp"
#include "manifest/export_paths.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/path_validation.hpp"
#include "manifest/platform.hpp"
#include "update/installed_file_owners.hpp"
#include "update/system_library_files.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view unsafe_target_detail = "路径不安全（绝对路径或包含 ..）";
constexpr std::string_view unsafe_source_detail = "源路径不安全（绝对路径或包含 ..）";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A path from the manifest that stays inside the folder it is joined to,
// normalised ("." and empty components dropped, "/" between the rest); none
// when it would leave the folder. The empty path and a path of "." components
// alone are safe and come back empty: the callers refuse them where needed.
std::optional<std::string> safe_relative_path(std::string_view text) {
    // A leading separator rules this case out at once: "/" also consists of empty components, but
    // it is an absolute path and must go to normalize_relative_path.
    bool only_dots = text.empty() || !is_separator(text.front());
    // Stops at the first component that is neither empty nor ".". "./." has two such components
    // and gives the empty path; "./a" stops at "a" and is normalised below.
    for (std::size_t start = 0; only_dots && start <= text.size();) {
        std::size_t end = start;
        while (end < text.size() && !is_separator(text[end])) ++end;
        const std::string_view component = text.substr(start, end - start);
        only_dots = component.empty() || component == ".";
        start = end + 1;
    }
    if (only_dots) return std::string();
    auto normalised = normalize_relative_path(text);
    if (!normalised) return std::nullopt;
    return std::move(*normalised);
}

// A source inside the package directory from its normalised relative path;
// the empty path names the directory itself (which is no file to copy).
fs::path package_source(const fs::path& package_dir, const std::string& normalised) {
    return normalised.empty() ? package_dir : package_dir / normalised;
}

// The last component of a normalised path.
std::string last_component(const std::string& normalised) {
    // Searching for "/" is enough, as normalised paths have no other separator: "scripts/a.js"
    // gives "a.js", and "a.js" stays as it is.
    const auto slash = normalised.rfind('/');
    return slash == std::string::npos ? normalised : normalised.substr(slash + 1);
}

// A link to nothing counts as existing, because the name is taken even though its target is not
// there.
bool exists_without_following(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The components of a path with "." and empty ones left out, the way two
// paths are compared component by component.
std::vector<fs::path> comparable_components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const fs::path& part : path) {
        // Iterating "/a/./b/" yields "/", "a", ".", "b" and an empty last part for the trailing
        // slash; what remains is "/", "a", "b".
        if (part.empty() || part == ".") continue;
        parts.push_back(part);
    }
    return parts;
}

// The part of the absolute `path` after `base`, when `base` leads it.
std::optional<std::string> relative_part_inside(const fs::path& base, const fs::path& path) {
    // Whole components are compared, so "/p/.tovik2/x" does not lie inside "/p/.tovik", as a
    // comparison of text prefixes would claim. "/p/.tovik/x/y" gives "x/y". A ".." is kept as a
    // component, which leaves it to choose_work_dir's normalisation to judge.
    const auto base_parts = comparable_components(base);
    const auto path_parts = comparable_components(path);
    if (path_parts.size() < base_parts.size()) return std::nullopt;
    for (std::size_t i = 0; i < base_parts.size(); ++i)
        if (base_parts[i] != path_parts[i]) return std::nullopt;
    fs::path rest;
    for (std::size_t i = base_parts.size(); i < path_parts.size(); ++i) rest /= path_parts[i];
    return rest.string();
}

// The first entry between the test directory and `w` (both left out) that is
// a symbolic link; none when every one that exists is not. Folders below the
// test directory are the rehearsal's own: a link there would carry it out of
// the package.
std::optional<fs::path> link_on_the_way(const fs::path& test_dir, const fs::path& w) {
    // Worked out from the text of the paths alone, so no link is followed before it has been
    // looked at.
    const auto relative = w.lexically_relative(test_dir);
    fs::path current = test_dir;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        // The last component is `w` itself, which build_test_rehearsal tests separately. For
        // "run-7/tovik-test-9" only "run-7" is examined here.
        if (std::next(part) == relative.end()) break;
        current /= *part;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(current, ec);
        // Nothing can exist below a missing folder, so the rest of the way needs no look.
        if (status.type() == fs::file_type::not_found) break;
        if (fs::is_symlink(status)) return current;
    }
    return std::nullopt;
}

// Without --work-dir the process id and the time in nanoseconds name the directory, which keeps
// separate runs apart. A given path is taken relative to the test directory, not to the current
// one: "x/y" means `.tovik/x/y`. An absolute one must lie in the test directory and is first cut
// down to the part below it, so both forms pass the same normalisation.
std::expected<fs::path, TovikError> choose_work_dir(const std::optional<fs::path>& work_dir, const fs::path& test_dir) {
    if (!work_dir) {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        // Clamped at 0 so that a clock set before the epoch puts no minus sign into the name.
        const auto nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
        return test_dir / format_text("run-{}", ::getpid()) / format_text("tovik-test-{}", nanos);
    }
    std::string relative = work_dir->string();
    if (work_dir->is_absolute()) {
        auto inside = relative_part_inside(test_dir, *work_dir);
        if (!inside)
            return std::unexpected(
                TovikError{exit_code::usage, format_text("--work-dir 必须位于 {} 内", display_path(test_dir))});
        relative = std::move(*inside);
    }
    auto safe = normalize_relative_path(relative);
    if (!safe)
        return std::unexpected(TovikError{exit_code::usage, "--work-dir 必须是 .tovik 内的相对路径，且不能包含 .."});
    return test_dir / *safe;
}

// The manifest's checksum entry for an exported file: "{platform}/{file}" first, then the file alone.
const FileChecksum* checksum_entry(const TovikConfig& manifest, std::string_view platform, const std::string& file) {
    // The entry with the platform wins, so one file name can have different contents per platform.
    // The pointer leads into the manifest's own map and holds only while the manifest does. Null
    // means that no checksum is declared for the file, and the caller then copies it unverified.
    if (auto found = manifest.checksums.find(format_text("{}/{}", platform, file)); found != manifest.checksums.end())
        return &found->second;
    if (auto found = manifest.checksums.find(file); found != manifest.checksums.end()) return &found->second;
    return nullptr;
}

JsonValue copied_file(std::string_view source, const fs::path& target) {
    return JsonValue{{"source", source}, {"target", display_path(target)}};
}

// Everything the rehearsal carries from step to step.
struct Rehearsal {
    // The package directory, the self-check and the report are the caller's objects, held by
    // reference; they must outlive the rehearsal.
    const fs::path& package_dir;
    const PackageSelfCheck& self_check;
    PackageType type;
    fs::path work_dir;
    fs::path install_dir;
    CheckReport& report;
    // One pair per copied export, its key in the manifest and the place it is loaded from.
    // write_rehearsal_lock moves the list into the lock record, so it has to be complete by then.
    std::vector<std::vector<std::string>> loader;
    // The source and target of each file copied, for the "files" of the JSON result.
    std::vector<JsonValue> files;
};

std::expected<void, TovikError> rehearse_exports(Rehearsal& r, const ExportsMap& exports) {
    const TovikConfig& manifest = r.self_check.manifest;
    // A system library's init scripts go straight into its own folder, as its install places them.
    const auto scripts = r.type == PackageType::sys
                             ? init_script_exports(exports, strip_export_name_prefixes(manifest.init))
                             : std::vector<std::optional<std::string>>(exports.size());
    SeenExportTargets seen_targets;
    std::size_t index = 0;
    for (const auto& [key, entry] : exports) {
        // The index moves on before any `continue` below can skip the rest, otherwise a refused
        // export would shift the slots of those after it.
        const std::optional<std::string>& script = scripts[index++];
        const std::string& file = entry.file;
        const std::string label = format_text("导出文件 {}", file);
        const auto target_file = safe_relative_path(file);
        if (file.empty() || !target_file) {
            push_check_failure(r.report, label, std::string(unsafe_target_detail));
            continue;
        }
        // The target is noted as soon as its path is accepted, so a later export to the same
        // target is refused even if the first one then fails for a missing source.
        if (!seen_targets.first_use(file)) {
            push_check_failure(r.report, label, "导出目标重复");
            continue;
        }
        const auto source_path = safe_relative_path(key);
        if (key.empty() || !source_path) {
            push_check_failure(r.report, label, std::string(unsafe_source_detail));
            continue;
        }
        const fs::path source = package_source(r.package_dir, *source_path);
        if (!is_existing_file(source)) {
            push_check_failure(r.report, label, format_text("源文件缺失: {}", display_path(source)));
            continue;
        }
        // Verified on the source before anything is copied, so content that does not match its
        // checksum does not reach the work directory.
        if (!manifest.checksums.empty()) {
            if (const FileChecksum* expected = checksum_entry(manifest, r.self_check.platform, file)) {
                const std::string checksum_label = format_text("checksum {}", file);
                if (auto verified = verify_file_against_checksum(source, *expected); !verified) {
                    push_check_failure(r.report, checksum_label, verified.error().chain());
                    continue;
                }
                push_check_pass(r.report, checksum_label, expected->sha256);
            }
        }
        const fs::path target =
            script ? r.install_dir / *script : export_install_path(r.work_dir, r.type, manifest.name, *target_file);
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        // Failing to make a folder ends the rehearsal with an error, while a copy that fails below
        // costs only this one export.
        if (ec) return std::unexpected(new_failure_error(format_text("创建导出目录失败: {}", error_from_io(ec).message)));
        if (auto copied = copy_file_replacing(source, target); !copied) {
            push_check_failure(r.report, label, format_text("复制失败: {}", copied.error().chain()));
            continue;
        }
        // Reached only after the copy succeeded, so the lock names no file that was not placed. An
        // init script is recorded below the package's name, as "{name}/{script}", the others under
        // their target as the manifest gives it.
        r.loader.push_back({key, script ? format_text("{}/{}", manifest.name, *script) : file});
        r.files.push_back(copied_file(key, target));
        push_check_pass(r.report, format_text("导出文件可落盘: {}", file), display_path(target));
    }
    return {};
}

void rehearse_init_files(Rehearsal& r, const std::map<std::string, std::string>& sources_by_name) {
    // The scripts placed so far under their file names, as paths compare there, with where they came from.
    std::map<std::string, std::pair<std::string, fs::path>> placed;
    for (const std::string& init : r.self_check.manifest.init) {
        const std::string label = format_text("init 脚本 {}", init);
        const auto path = safe_relative_path(init);
        if (init.empty() || !path) {
            push_check_failure(r.report, label, std::string(unsafe_target_detail));
            continue;
        }
        // "." is accepted as a path but leaves no name to copy to.
        if (path->empty()) {
            push_check_failure(r.report, label, "缺少文件名");
            continue;
        }
        const std::string name = last_component(*path);
        // Scripts land side by side in one folder, so two with the same file name would overwrite
        // each other. "a/x.js" listed twice passes without a second copy; "a/x.js" followed by
        // "b/x.js" fails.
        if (const auto met = placed.find(comparable_path(name)); met != placed.end()) {
            // The list naming one script again runs it once; another script of that name would never run.
            if (met->second.first == *path) push_check_pass(r.report, format_text("init 脚本可落盘: {}", init), display_path(met->second.second));
            else push_check_failure(r.report, label, std::string(repeated_init_file_text));
            continue;
        }
        // An export whose target has this file name says where the script comes from; without one,
        // the init entry itself is the path in the package. If "dist/setup.js" is exported as
        // "setup.js", the init entry "scripts/setup.js" is copied from "dist/setup.js".
        const auto named = sources_by_name.find(name);
        const std::string& source_text = named != sources_by_name.end() ? named->second : init;
        const auto source_path = safe_relative_path(source_text);
        if (!source_path) {
            push_check_failure(r.report, label, std::string(unsafe_source_detail));
            continue;
        }
        const fs::path source = package_source(r.package_dir, *source_path);
        if (!is_existing_file(source)) {
            push_check_failure(r.report, label, format_text("源文件缺失: {}", display_path(source)));
            continue;
        }
        // Only the last component is kept: "scripts/a.js" is placed as "a.js" directly in the
        // install folder.
        const fs::path target = r.install_dir / name;
        if (auto copied = copy_file_replacing(source, target); !copied) {
            push_check_failure(r.report, label, format_text("复制失败: {}", copied.error().chain()));
            continue;
        }
        r.files.push_back(copied_file(init, target));
        // Noted only after a successful copy, so a script that failed is tried afresh if the list
        // names it again.
        placed.emplace(comparable_path(name), std::pair(*path, target));
        push_check_pass(r.report, format_text("init 脚本可落盘: {}", init), display_path(target));
    }
}

std::expected<void, TovikError> write_rehearsal_lock(Rehearsal& r) {
    const TovikConfig& manifest = r.self_check.manifest;
    // The lock holds this one package. The manifest's version fills both version fields, as no
    // other package's requirement led to it here. The loader list is moved out of `r` and must not
    // be used afterwards.
    PackageLock record{manifest.name,  manifest.uuid, manifest.version, manifest.version,
                       std::string(package_type_name(r.type)), std::move(r.loader)};
    const std::string text = lock_to_pretty_json(TovikLock{{std::move(record)}});
    const fs::path lock_path = r.work_dir / lock_file_name;
    if (auto written = write_file_replacing_unfollowed(lock_path, text); !written)
        return std::unexpected(new_failure_error(format_text("写入锁文件失败: {}", written.error().chain())));
    // Parses the text just produced, to show that the lock reader accepts what the writer makes of
    // this package. A refusal is a failed item, whereas a lock that cannot be written ends the
    // rehearsal.
    if (auto parsed = parse_lock_json(text); !parsed) {
        push_check_failure(r.report, "锁文件可序列化", parsed.error().chain());
    } else {
        push_check_pass(r.report, "锁文件可序列化", display_path(lock_path));
    }
    return {};
}

}  // namespace

// Packages of type app, core and sys share the folder of their type; those of the other types get
// a folder of their own name inside it.
fs::path package_install_subdir(PackageType type, const std::string& name) {
    const fs::path folder(package_type_installed_folder(type));
    if (type == PackageType::app || type == PackageType::core || type == PackageType::sys) return folder;
    return folder / name;
}

fs::path export_install_path(const fs::path& base, PackageType type, const std::string& name, const std::string& file) {
    if (type == PackageType::sys) {
        // A bare file name goes into "libary", while a target with a separator keeps its own
        // folders: "a.so" gives base/libary/a.so, "lib/a.so" gives base/lib/a.so. The folder name
        // is spelled the same in build_test_rehearsal, and the two must stay equal for init
        // scripts and libraries to share it.
        if (file.find('/') == std::string::npos && file.find('\\') == std::string::npos) return base / "libary" / file;
        return base / file;
    }
    return base / package_install_subdir(type, name) / file;
}

std::map<std::string, std::string> export_targets_by_file_name(const ExportsMap& exports) {
    std::map<std::string, std::string> sources;
    for (const auto& [key, entry] : exports) {
        const std::string name(final_path_component(entry.file));
        // These names cannot match a script's file name, and the UTF-8 test keeps broken text out
        // of the map.
        if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) continue;
        // Keyed by the file name alone, so "a/x.js" and "b/x.js" meet under "x.js", and the later
        // one in the map's order stays.
        sources[name] = key;
    }
    return sources;
}

std::expected<TestRehearsal, TovikError> build_test_rehearsal(const fs::path& package_dir,
                                                               const PackageSelfCheck& self_check, bool manifest_only,
                                                               bool keep, const std::optional<fs::path>& work_dir,
                                                               const fs::path& test_dir, CheckReport& report) {
    const TovikConfig& manifest = self_check.manifest;
    const auto type = manifest_package_type(manifest);
    if (!type) return std::unexpected(type.error());
    // The name becomes a folder in the paths built below, so a separator or ".." has to be refused
    // before any path is made from it.
    if (!validate_package_name(manifest.name))
        return std::unexpected(new_data_error(format_text("包名不能包含路径分隔符或 ..: {}", manifest.name)));

    auto chosen = choose_work_dir(work_dir, test_dir);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    const fs::path& w = *chosen;
    // Must precede the creation of the directory, which would follow a link on the way and make
    // folders at its target.
    if (const auto link = link_on_the_way(test_dir, w))
        return std::unexpected(new_failure_error(format_text("创建演练目录失败: {} 是符号链接", display_path(*link))));
    // The directory has to be one that this run makes: without `keep` it is deleted whole at the
    // end, and files that were already there would go with it.
    if (exists_without_following(w))
        return std::unexpected(
            TovikError{exit_code::usage, format_text("演练目录已存在: {}；请换一个目录或先删除", display_path(w))});
    std::error_code ec;
    fs::create_directories(w, ec);
    if (ec) return std::unexpected(new_failure_error(format_text("创建演练目录失败: {}", error_from_io(ec).message)));
    push_check_pass(report, "演练目录已创建", display_path(w));

    // A system library's manifest and init scripts lie in a folder of the package's name under
    // "libary", although package_install_subdir gives only the shared folder for that type.
    const fs::path install_dir = *type == PackageType::sys ? w / "libary" / manifest.name
                                                           : w / package_install_subdir(*type, manifest.name);
    fs::create_directories(install_dir, ec);
    if (ec) return std::unexpected(new_failure_error(format_text("创建演练目录失败: {}", error_from_io(ec).message)));
    const fs::path manifest_copy = install_dir / "tovik.json";
    // Writes the text the self-check read rather than a new serialisation, so the copy keeps the
    // form of the original.
    if (auto written = write_file_replacing_unfollowed(manifest_copy, self_check.manifest_text); !written)
        return std::unexpected(new_failure_error(format_text("写入演练清单失败: {}", written.error().chain())));
    push_check_pass(report, "清单已写入演练目录", display_path(manifest_copy));

    Rehearsal r{package_dir, self_check, *type, w, install_dir, report, {}, {}};
    // Stays null with `manifest_only` and when the platform has no exports. Init scripts and the
    // lock are rehearsed even then, with an empty loader list.
    const ExportsMap* exports = nullptr;
    if (!manifest_only) {
        if (const auto selected = select_platform_exports(manifest, self_check.platform)) {
            exports = selected->exports;
        } else {
            push_check_failure(report, "当前平台导出", format_text("platform-exports 缺少 {}", self_check.platform));
        }
    }
    if (exports) {
        if (auto done = rehearse_exports(r, *exports); !done) return std::unexpected(std::move(done.error()));
    }
    // Without exports the map is empty, and each script is looked for at its own path in the
    // package.
    rehearse_init_files(r, exports ? export_targets_by_file_name(*exports) : std::map<std::string, std::string>{});
    if (auto locked = write_rehearsal_lock(r); !locked) return std::unexpected(std::move(locked.error()));

    if (!keep) {
        // Removes only `w`; folders above it, such as "run-{pid}", stay. The returns with an error
        // further up leave the directory in place.
        fs::remove_all(w, ec);
        if (ec) return std::unexpected(new_failure_error(format_text("清理演练目录失败: {}", error_from_io(ec).message)));
    }
    // The targets in `files` tell where the files were placed; unless `keep` is set they no longer
    // exist at this point.
    return TestRehearsal{w, std::move(r.files), keep};
}

}  // namespace tovik
