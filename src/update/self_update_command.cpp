/*
 * Turns the command's arguments into one self-update run: a refused source is a usage error before
 * the run starts, a run that fails is exit_code::failure.
 */
#include "update/self_update_command.hpp"

#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "update/self_update.hpp"

namespace tovik {

CommandResult run_self_update_command(SelfUpdateArgs args) {
    // Trimmed and lower-cased before any comparison, so " S3 " is accepted; an empty source is
    // refused.
    const auto source = to_lower_ascii(trim_unicode(args.source));
    if (source == "cdn" || source == "packages")
        return std::unexpected(TovikError{
            exit_code::usage, "--source cdn 已停用：self-update 只使用 S3，避免 CDN 缓存导致更新失败"});
    if (source != "s3" && source != "auto")
        return std::unexpected(TovikError{exit_code::usage, format_text("--source 只支持 s3（收到 {}）", source)});

    // Both accepted sources read the store; the run is not told which was named.
    auto result = self_update(SelfUpdateOptions{args.check, args.force, args.json});
    if (!result) return std::unexpected(command_error(exit_code::failure, "自更新失败", result.error()));
    return {};
}

}  // namespace tovik
