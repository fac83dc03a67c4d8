/*
 * Looks for a line that ignores `.tovik` in the package's .gitignore and adds the block when there
 * is none. ensure_test_dir_ignored inspects the entry, reads it, tests its lines and writes the
 * whole new content in one replacement; the outcome is then put into words for the report and the
 * JSON result.
 */
#include "authoring/test_command_gitignore.hpp"

#include <system_error>

#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/path_display.hpp"
#include "files/text_file.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view symlink_reason = "是符号链接，不会通过链接写入";

}  // namespace

std::string_view ignore_outcome_label(IgnoreOutcome outcome) {
    switch (outcome) {
        case IgnoreOutcome::created: return ".gitignore 已创建并忽略 .tovik/";
        case IgnoreOutcome::updated: return ".gitignore 已追加 .tovik/";
        case IgnoreOutcome::unchanged: break;
    }
    // `unchanged` leaves the switch and ends here, so a text is returned on every path.
    return ".gitignore 已忽略 .tovik/";
}

std::string_view ignore_outcome_word(IgnoreOutcome outcome) {
    switch (outcome) {
        case IgnoreOutcome::created: return "created";
        case IgnoreOutcome::updated: return "updated";
        case IgnoreOutcome::unchanged: break;
    }
    return "unchanged";
}

// Compares whole trimmed lines, so indentation and the "\r" of CRLF files do not matter, while a
// comment or a pattern such as ".tovik/env" does not count. In "x\n.tovik" the first line ends at
// 1, the next starts at 2 and runs to the end of the text, where it matches.
bool ignores_test_dir(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = trim_unicode(text.substr(start, end - start));
        if (line == ".tovik" || line == ".tovik/" || line == "/.tovik" || line == "/.tovik/") return true;
        start = end + 1;
    }
    return false;
}

std::string with_ignore_block(std::string_view text) {
    std::string content(text);
    // Adds just enough line ends to leave one empty line: "a" gets two, "a\n" gets one and "a\n\n"
    // none.
    if (!content.empty()) {
        if (!content.ends_with('\n')) content += '\n';
        if (!content.ends_with("\n\n")) content += '\n';
    }
    content += test_dir_ignore_block;
    return content;
}

std::expected<IgnoreOutcome, TovikError> ensure_test_dir_ignored(const fs::path& gitignore) {
    const auto write_failure = [&](std::string_view reason) {
        return std::unexpected(new_failure_error(format_text("写入 {} 失败: {}", display_path(gitignore), reason)));
    };
    // Written only as a regular file of the package itself: the rename takes
    // the name's place and never follows a link there.
    const auto write = [&](std::string_view content) -> std::expected<void, TovikError> {
        if (auto written = write_file_replacing_unfollowed(gitignore, content); !written)
            return write_failure(written.error().chain());
        return {};
    };
    std::error_code ec;
    const fs::file_status entry = fs::symlink_status(gitignore, ec);
    // There is no content to keep, so the file becomes the block alone.
    if (ec || entry.type() == fs::file_type::not_found) {
        if (auto written = write(test_dir_ignore_block); !written) return std::unexpected(std::move(written.error()));
        return IgnoreOutcome::created;
    }
    // A link is read through (harmless), but only to a regular file: a link
    // to nothing, to a device or to a FIFO cannot hold the block.
    const bool link = fs::is_symlink(entry);
    // For a link the type of its target decides, found by following it; a link to nothing is
    // refused here too.
    if (!fs::is_regular_file(link ? fs::status(gitignore, ec) : entry))
        return write_failure(link ? symlink_reason : "不是普通文件");
    auto text = read_utf8_file(gitignore);
    if (!text)
        return std::unexpected(
            new_failure_error(format_text("读取 {} 失败: {}", display_path(gitignore), text.error().chain())));
    // Must come before the test for a link: a link whose target already ignores the directory
    // needs no writing and is accepted.
    if (ignores_test_dir(*text)) return IgnoreOutcome::unchanged;
    if (link) return write_failure(symlink_reason);
    if (auto written = write(with_ignore_block(*text)); !written) return std::unexpected(std::move(written.error()));
    return IgnoreOutcome::updated;
}

}  // namespace tovik
