/*
 * Stages a new program file at the caller's `destination`, either downloaded or copied from the
 * running executable, and logs the progress. Both functions return the version and source together
 * with the held file. Until that return the hold is a local variable, so an early exit after the
 * file was created also lets go of the file.
 */
#include "install/self_install_sources.hpp"

#include "base/text_format.hpp"
#include "base/tool_version.hpp"
#include "manifest/platform.hpp"
#include "platform/file_operations.hpp"
#include "platform/program_path.hpp"
#include "update/self_update_store.hpp"
#include "update/self_update_swap.hpp"

namespace tovik {

// On failure what was downloaded is dropped, and so removed.
Result<StagedBuild> fetch_online_tool_build(const std::filesystem::path& destination, const SetupLog& log) {
    auto latest = fetch_tool_manifest();
    if (!latest) return fail(std::move(latest.error()).context("读取线上清单失败"));
    const std::string version = latest->version;
    auto release = fetch_tool_version_manifest(version);
    // The manifest of the exact version is preferred. When it cannot be fetched its error is
    // dropped and the latest manifest serves instead. This is a reference to one of the two locals
    // above, which both live until the function returns.
    const TovikConfig& manifest = release ? *release : *latest;

    const auto platform = current_platform();
    auto entry = select_tool_exports_for_platform(manifest, platform);
    if (!entry) return fail(std::move(entry.error()));
    append_setup_log_line(log, format_text("在线版本: v{}（{}）", version, entry->file));

    auto downloaded = download_tool_binary_from_s3(entry->sha256, version, platform, entry->file, destination);
    if (!downloaded) return fail(std::move(downloaded.error()));
    // The digest is checked before the step that makes the file runnable and tries it, so a file
    // with a wrong digest is not started.
    if (auto verified = verify_tool_binary_checksum(version, platform, entry->file, destination, entry->sha256);
        !verified)
        return fail(std::move(verified.error()));
    append_setup_log_line(log, "SHA-256 校验通过");

    if (auto runnable = make_downloaded_program_runnable(destination, version); !runnable) return fail(std::move(runnable.error()));
    return StagedBuild{{version, InstallSource::online}, std::move(downloaded->file)};
}

Result<StagedBuild> copy_running_exe(const std::filesystem::path& destination, const SetupLog& log) {
    auto running = platform::locate_running_program();
    if (!running) return fail(std::move(running.error()).context("获取当前可执行文件失败"));
    // Built once because both failures below use it as their outer message; a failed create puts
    // the destination's own message beneath it.
    const auto failed = format_text("复制当前 tovik 失败: {}", *running);
    auto copy = HeldWorkingEntry::create_file(destination);
    if (!copy)
        return fail(std::move(copy.error()).context(format_text("写入 {} 失败", destination)).context(failed));
    if (auto copied = platform::file_operations().copy_into(*running, *copy); !copied)
        return fail(std::move(copied.error()).context(failed));
    // Runs only after the whole content is in place, and its error comes back without the copy
    // message.
    if (auto mode = set_program_mode(destination); !mode) return fail(std::move(mode.error()));
    append_setup_log_line(log, format_text("使用内置版本: v{}", tool_version));
    return StagedBuild{{tool_version, InstallSource::bundled}, std::move(*copy)};
}

}  // namespace tovik
