#include "install/self_install_sources.hpp"

#include <system_error>

#include "base/text_format.hpp"
#include "base/tool_version.hpp"
#include "manifest/platform.hpp"
#include "platform/file_operations.hpp"
#include "platform/program_path.hpp"
#include "update/self_update_store.hpp"
#include "update/self_update_swap.hpp"

namespace tovik {

namespace {

// The store steps of an online install; on failure the caller removes what
// reached the destination.
Result<InstalledBuild> download_verified_build(const std::filesystem::path& destination, const SetupLog& log) {
    auto latest = fetch_tool_manifest();
    if (!latest) return fail(std::move(latest.error()).context("读取线上清单失败"));
    const std::string version = latest->version;
    auto release = fetch_tool_version_manifest(version);
    const TovikConfig& manifest = release ? *release : *latest;

    const auto platform = current_platform();
    auto entry = select_tool_exports_for_platform(manifest, platform);
    if (!entry) return fail(std::move(entry.error()));
    append_setup_log_line(log, format_text("在线版本: v{}（{}）", version, entry->file));

    auto key = download_tool_binary_from_s3(entry->sha256, version, platform, entry->file, destination);
    if (!key) return fail(std::move(key.error()));
    if (auto verified = verify_tool_binary_checksum(version, platform, entry->file, destination, entry->sha256);
        !verified)
        return fail(std::move(verified.error()));
    append_setup_log_line(log, "SHA-256 校验通过");

    if (auto runnable = make_downloaded_program_runnable(destination); !runnable) return fail(std::move(runnable.error()));
    return InstalledBuild{version, InstallSource::online};
}

}  // namespace

Result<InstalledBuild> copy_running_exe(const std::filesystem::path& destination, const SetupLog& log) {
    auto running = platform::locate_running_program();
    if (!running) return fail(std::move(running.error()).context("获取当前可执行文件失败"));
    if (auto copied = platform::file_operations().copy_file(*running, destination); !copied)
        return fail(std::move(copied.error()).context(format_text("复制当前 tovik 失败: {}", *running)));
    if (auto mode = set_program_mode(destination); !mode) return fail(std::move(mode.error()));
    append_setup_log_line(log, format_text("使用内置版本: v{}", tool_version));
    return InstalledBuild{tool_version, InstallSource::bundled};
}

Result<InstalledBuild> fetch_online_tool_build(const std::filesystem::path& destination, const SetupLog& log) {
    auto build = download_verified_build(destination, log);
    if (!build) {
        std::error_code ignored;
        std::filesystem::remove(destination, ignored);
    }
    return build;
}

}  // namespace tovik
