/*
 * Carries out the install command: it either opens the install window or enters the target folder,
 * works out the type, name and version, and passes the work to the installer for that type. The
 * folder is entered first because the design installer works on the current directory. The
 * folder's run lock is taken last, after the arguments have been checked, and is held while the
 * installer runs. Wrong arguments give the usage exit code, failed work the failure code.
 */
#include "install/install_command.hpp"

#include <cstdlib>
#include <system_error>

#include "base/console.hpp"
#include "base/environment.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/path_display.hpp"
#include "install/app_installer.hpp"
#include "install/design_package_install.hpp"
#include "install/install_window_seam.hpp"
#include "install/package_install.hpp"
#include "manifest/json_output.hpp"
#include "manifest/package_type.hpp"
#include "manifest/path_validation.hpp"
#include "update/folder_run_lock.hpp"

namespace tovik {

namespace {

constexpr std::string_view default_package_name = "ostrax";

// A missing key or a value that is not a string gives an empty string, so an incomplete outcome
// still prints a line.
std::string string_member(const JsonValue& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}


// Enters the target directory and returns its absolute path, which
// TOVIK_APP_DIR then holds.
std::expected<std::filesystem::path, TovikError> enter_target_dir(const std::filesystem::path& target) {
    std::error_code ec;
    // This does not create the folder, so a missing one ends the command here.
    std::filesystem::current_path(target, ec);
    if (ec) return std::unexpected(TovikError{exit_code::failure, format_text("切换目录失败: {}", Error::from_error_code(ec))});
    // Read back from the system, which makes it absolute even when the target was given as "." or
    // another relative path.
    std::filesystem::path entered = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(error_from_io(ec));
    ::setenv("TOVIK_APP_DIR", entered.c_str(), 1);
    return entered;
}

// One run at a time in the folder: this install waits for another to finish.
std::expected<FolderRunLock, TovikError> lock_install_dir(const std::filesystem::path& install_dir) {
    auto run_lock = FolderRunLock::acquire_in(install_dir, folder_run_lock_wait);
    if (!run_lock) return std::unexpected(TovikError{exit_code::failure, run_lock.error().chain()});
    // Ownership of the lock moves to the caller, whose variable then decides how long the folder
    // stays locked.
    return std::move(*run_lock);
}

}  // namespace

std::string design_outcome_line(const JsonValue& outcome, std::string_view resolved_name) {
    auto skipped = outcome.find("skipped");
    // An absent or non-boolean "skipped" counts as installed.
    const bool was_skipped = skipped != outcome.end() && skipped->is_boolean() && skipped->get<bool>();
    return format_text("{}: {} {} v{} -> {}\n", was_skipped ? "已是最新版本" : "已安装", string_member(outcome, "type"),
                       resolved_name, string_member(outcome, "version"), string_member(outcome, "path"));
}

std::optional<PackageReference> split_name_at_version(const std::optional<std::string>& name,
                                                      const std::optional<std::string>& version_option) {
    if (!name) return std::nullopt;
    const std::string trimmed = trim_unicode(*name);
    if (trimmed.empty()) return std::nullopt;
    PackageReference reference{trimmed, std::nullopt};
    const auto at = trimmed.find('@');
    if (at != std::string::npos && at != 0 && at != trimmed.size() - 1) {
        reference.name = trimmed.substr(0, at);
        reference.version = trimmed.substr(at + 1);
    }
    if (version_option) reference.version = *version_option;
    return reference;
}

std::filesystem::path install_target_dir(const std::optional<std::filesystem::path>& dir_option) {
    if (dir_option) return *dir_option;
    // An explicit option comes before the variable, and a blank variable counts as unset, which
    // leaves the current directory.
    if (auto configured = utf8_environment_value("TOVIK_APP_DIR")) {
        std::string trimmed = trim_unicode(*configured);
        if (!trimmed.empty()) return trimmed;
    }
    std::error_code ec;
    auto current = std::filesystem::current_path(ec);
    if (ec) return ".";
    return current;
}

CommandResult run_install_command(InstallArgs args) {
    if (args.gui) {
        // The window gets the folder option as given; nothing has been entered, created in the
        // environment or locked at this point.
        if (auto shown = run_install_window(args.dir, args.launch); !shown)
            return std::unexpected(TovikError{exit_code::failure, shown.error().chain()});
        return {};
    }

    auto install_dir = enter_target_dir(install_target_dir(args.dir));
    if (!install_dir) return std::unexpected(std::move(install_dir.error()));

    const std::string type_word = args.pkg_type.value_or("core");
    std::optional<std::string> name_argument = args.name;
    // The default package stands in only when both name and type are absent. A type without a name
    // falls through to the missing-name error, since the default belongs to "core".
    if (!name_argument && !args.pkg_type) name_argument = std::string(default_package_name);
    auto reference = split_name_at_version(name_argument, args.version);
    if (!reference) return std::unexpected(TovikError{exit_code::usage, "缺少包名"});

    const auto kind = parse_dependency_kind(type_word);
    // An application is not a dependency kind, so its type words are recognised here, trimmed and
    // in any ASCII letter case; other unknown words are a usage error.
    if (!kind) {
        const std::string word = to_lower_ascii(trim_unicode(type_word));
        if (word != "app" && word != "apps")
            return std::unexpected(TovikError{
                exit_code::usage,
                format_text("install 暂不支持类型 {}；支持 app / plugin / design-soft / sys / core / web / model", word)});
        // The application is installed at the store's latest version only.
        if (reference->version)
            eprint_line(format_text("警告: 应用总是安装线上最新版本，忽略指定的版本 {}", *reference->version));
        auto run_lock = lock_install_dir(*install_dir);
        if (!run_lock) return std::unexpected(std::move(run_lock.error()));
        // The lock is passed by reference because the application installer lets go of it before
        // its post-install self-update.
        return install_app_command(*install_dir, reference->name, args.launch, args.json, *run_lock);
    }

    // The name builds store keys and folders: it must be one plain name.
    if (auto valid = validate_package_name(reference->name); !valid)
        return std::unexpected(TovikError{exit_code::usage, valid.error().chain()});
    // Taken after the name check, so a bad name fails at once instead of waiting for another run
    // to finish.
    auto run_lock = lock_install_dir(*install_dir);
    if (!run_lock) return std::unexpected(std::move(run_lock.error()));

    if (*kind == DependencyKind::design_plugins || *kind == DependencyKind::design_soft) {
        auto outcome = install_design_package(reference->name, *kind == DependencyKind::design_soft,
                                              reference->version, args.force);
        if (!outcome)
            return std::unexpected(TovikError{exit_code::failure, format_text("安装失败: {:#}", outcome.error())});
        // Either the JSON or the readable line is written, never both, so that output for programs
        // stays parseable.
        if (args.json) print_json_line(*outcome);
        else console().write_out(design_outcome_line(*outcome, reference->name));
        return {};
    }
    // The run lock stays held by this function until the package install has returned.
    return install_package_command(*install_dir, *kind, reference->name, reference->version, args.offline, args.json);
}

}  // namespace tovik
