// Writing a desktop shortcut that starts a program. On this system the
// shortcut is a freedesktop launcher file ("{}.desktop") beside the link
// name asked for; the script-runner form (a shell program that makes the
// link from environment variables) stays available behind the same call.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.hpp"

namespace tovik::platform {

struct ShortcutRequest {
    std::filesystem::path link;         // the link file asked for ("{name}.lnk")
    std::string display_name;           // the shortcut's title
    std::filesystem::path target;       // absolute path of the program
    std::filesystem::path working_dir;  // the folder the program starts in
};

// Returns the path of the file written.
using ShortcutWriter = std::function<Result<std::filesystem::path>(const ShortcutRequest&)>;

// Writes "{link without extension}.desktop": every value escaped by the
// desktop-entry rules (the program quoted in Exec), written through a
// temporary file renamed over it, and marked executable so that desktops
// trust it. Refuses a name or path holding a control character
// ("快捷方式参数含控制字符: {}").
Result<std::filesystem::path> write_launcher_file(const ShortcutRequest& request);

// Runs `runner` (an absolute path) with "-NoProfile", "-NonInteractive",
// "-Command" and a fixed script that reads the link, target and working
// folder from TOVIK_LNK, TOVIK_TARGET and TOVIK_WORKDIR; the values are never
// part of the script text. Failures: "调用 PowerShell 创建快捷方式失败" over
// the system's error; "创建快捷方式失败: {}" with the runner's error output
// (trimmed) on a non-zero exit; "快捷方式未生成: {}" when it ends well but the
// link file is not there.
Result<std::filesystem::path> run_shortcut_script(const std::filesystem::path& runner,
                                                  const ShortcutRequest& request);

// The writer in use: the launcher file unless a scope replaced it.
Result<std::filesystem::path> write_shortcut(const ShortcutRequest& request);

// Replaces the writer until the object ends (tests).
class ScopedShortcutWriter {
public:
    explicit ScopedShortcutWriter(ShortcutWriter writer);
    ~ScopedShortcutWriter();
    ScopedShortcutWriter(const ScopedShortcutWriter&) = delete;
    ScopedShortcutWriter& operator=(const ScopedShortcutWriter&) = delete;

private:
    ShortcutWriter previous_;
};

}  // namespace tovik::platform
