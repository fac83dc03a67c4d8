// Keeping the test directory `.tovik` out of version control: the package's
// .gitignore gets the block "# tovik 测试环境\n.tovik/\n" unless one of its
// lines already ignores the directory.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "manifest/tovik_error.hpp"

namespace tovik {

inline constexpr std::string_view test_dir_ignore_block = "# tovik 测试环境\n.tovik/\n";

enum class IgnoreOutcome { created, updated, unchanged };

// The report label of the outcome.
std::string_view ignore_outcome_label(IgnoreOutcome outcome);
// The JSON word of the outcome: "created", "updated" or "unchanged".
std::string_view ignore_outcome_word(IgnoreOutcome outcome);

// True when a line of `text`, trimmed, is ".tovik", ".tovik/", "/.tovik" or "/.tovik/".
bool ignores_test_dir(std::string_view text);

// `text` with the block appended after one empty line (the block alone for an empty text).
std::string with_ignore_block(std::string_view text);

// Creates or extends `gitignore`, never through a link: a link (or anything
// but a regular file) that must get the block fails as a write does, with the
// reason "是符号链接，不会通过链接写入" (or "不是普通文件"); a link to a file that
// already ignores the directory is "unchanged". Failures: "读取 {} 失败: {}" and
// "写入 {} 失败: {}" (the file, the reason or the system's text), code 1.
std::expected<IgnoreOutcome, TovikError> ensure_test_dir_ignored(const std::filesystem::path& gitignore);

}  // namespace tovik
