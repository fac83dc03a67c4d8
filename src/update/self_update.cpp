/*
 * Compares the running tool's version with the one in the store's manifest, then either reports or
 * installs. self_update fills one Release step by step, and the functions it is passed to read it
 * without changing it. An install runs in a fixed order: clear leftovers, check the old copy's
 * name, pick the export, download to the staging path, verify the digest, swap. The handle from
 * the download owns the staged file until the swap has succeeded, so an earlier return removes it.
 */
#include "update/self_update.hpp"

#include <array>
#include <string>
#include <string_view>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/tool_version.hpp"
#include "base/unicode_text.hpp"
#include "fetch/dead_run_leftovers.hpp"
#include "files/path_display.hpp"
#include "files/working_names.hpp"
#include "manifest/json_output.hpp"
#include "manifest/platform.hpp"
#include "manifest/semver.hpp"
#include "platform/program_path.hpp"
#include "update/self_update_store.hpp"
#include "update/self_update_swap.hpp"

namespace tovik {

namespace {

// The name of `program` in the name of its staging file.
std::string staged_program_name(const std::filesystem::path& program) {
    auto name = program.filename().string();
    // A missing or non-UTF-8 name gets a fixed one, so the staging name is built from valid text
    // either way.
    if (name.empty() || !is_valid_utf8(name)) name = "tovik";
    return name;
}

// The reports name where the version came from; the store is the only source.
constexpr std::string_view version_source = "s3";

// Filled by self_update before it is passed on as const; `latest` is the latest manifest's version
// even when `manifest` is the release's own.
struct Release {
    std::string current;
    std::string latest;
    std::string platform;
    std::filesystem::path program;
    TovikConfig manifest;  // the release's own manifest, else the latest one
};

SelfUpdateResult result_of(const Release& release, bool updated) {
    return SelfUpdateResult{release.current, release.latest, release.program, updated};
}

// Ends both a check and a run with nothing to install; `newer` picks the text, and `updated` is
// false either way.
SelfUpdateResult report_without_download(const Release& release, bool newer, bool json) {
    if (json) {
        print_json_line(JsonValue{{"current", release.current},
                                  {"latest", release.latest},
                                  {"manifest_version", release.latest},
                                  {"version_source", std::string(version_source)},
                                  {"platform", release.platform},
                                  {"has_update", newer},
                                  {"path", display_path(release.program)}});
    } else if (newer) {
        print_line(format_text("tovik 有新版本: v{} -> v{}（{}）", release.current, release.latest, release.platform));
        print_line("运行 tovik self-update 升级");
    } else {
        print_line(format_text("tovik 已是最新版本: v{}", release.current));
    }
    return result_of(release, false);
}

Result<SelfUpdateResult> install_release(const Release& release, bool json) {
    const auto staging = self_update_staging_path(release.program);
    print_line(format_text("更新 tovik: v{} -> v{}（{}）", release.current, release.latest, release.platform));
    // What runs that died left beside the program (a whole program each) and
    // in the temporary folder goes before this run downloads.
    const std::string program_name = staged_program_name(release.program);
    // The array holds only a view of program_name, which therefore has to be a named local. The
    // staging path is built from the same name, so both follow one rule.
    remove_abandoned_program_entries(release.program.parent_path(), std::array{std::string_view(program_name)});
    remove_abandoned_temp_entries();
    // Asked before the download, so that a refused name costs no transfer.
    if (auto checked = check_old_copy_name(old_program_path(release.program)); !checked)
        return fail(std::move(checked.error()));

    auto entry = select_tool_exports_for_platform(release.manifest, release.platform);
    if (!entry) return fail(std::move(entry.error()));
    // Dropped on any failure below, which removes it: a failed run leaves nothing.
    auto downloaded =
        download_tool_binary_from_s3(entry->sha256, release.latest, release.platform, entry->file, staging);
    if (!downloaded) return fail(std::move(downloaded.error()));
    // Runs even when the download was already checked against entry->sha256, and before the swap,
    // so that a file that fails here does not take the program's place.
    if (auto verified =
            verify_tool_binary_checksum(release.latest, release.platform, entry->file, staging, entry->sha256);
        !verified)
        return fail(std::move(verified.error()));
    // The hold is still in force: the swap gets its open descriptor, and a failed swap returns
    // with it unreleased, which removes the staged file.
    if (auto swapped = replace_running_exe(staging, release.program, release.latest, downloaded->file.fd()); !swapped)
        return fail(std::move(swapped.error()));
    // In place, or left for the replacement that waits for this process to
    // end (which holds it from now on).
    downloaded->file.release();
    const auto& key = downloaded->key;

    if (json) {
        print_json_line(JsonValue{{"current", release.current},
                                  {"latest", release.latest},
                                  {"platform", release.platform},
                                  {"path", display_path(release.program)},
                                  {"updated", true},
                                  {"source", std::string(version_source)},
                                  {"download_path", key}});
    } else {
        print_line(format_text("tovik 已更新到 v{}（{}）: {}", release.latest, version_source, release.program));
    }
    return result_of(release, true);
}

}  // namespace

std::filesystem::path self_update_staging_path(const std::filesystem::path& program) {
    return program.parent_path() / working_names::self_update_download(staged_program_name(program));
}

Result<SelfUpdateResult> self_update(const SelfUpdateOptions& options) {
    Release release;
    release.current = tool_version;
    release.platform = current_platform();

    auto program = platform::locate_running_program();
    if (!program) return fail(std::move(program.error()).context("获取当前 tovik 路径失败"));
    release.program = std::move(*program);

    auto latest = fetch_tool_manifest();
    if (!latest) return fail(std::move(latest.error()).context("读取 S3 tovik 清单失败；请检查 S3 凭证或网络"));
    // Copied out first, because the manifest itself may be moved away below.
    release.latest = latest->version;
    print_line(format_text("  S3 版本: v{}", release.latest));

    auto release_manifest = fetch_tool_version_manifest(release.latest);
    // A release manifest that cannot be read is no error: the latest one, already at hand, takes
    // its place.
    release.manifest = release_manifest ? std::move(*release_manifest) : std::move(*latest);

    auto current_version = parse_semver(release.current);
    if (!current_version) return fail(std::move(current_version.error()).context("当前版本不是合法 semver"));
    auto latest_version = parse_semver(release.latest);
    if (!latest_version) return fail(std::move(latest_version.error()).context("线上版本不是合法 semver"));
    // Compared as semver and not as text, where 1.10.0 would sort below 1.9.0.
    const bool newer = *latest_version > *current_version;
    // With `force` the store's build is installed also when it is equal or older.
    const bool installs = newer || options.force;

    // The check answers as the run it stands for would: a release without a
    // build for this platform fails it the same way.
    if (options.check && installs) {
        if (auto entry = select_tool_exports_for_platform(release.manifest, release.platform); !entry)
            return fail(std::move(entry.error()));
    }
    // The report gets `newer`, not `installs`: a forced check at 1.4.0 with 1.4.0 in the store
    // first looks for the platform's build above, then reports no update.
    if (options.check || !installs) return report_without_download(release, newer, options.json);
    return install_release(release, options.json);
}

}  // namespace tovik
