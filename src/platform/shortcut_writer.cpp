/*
 * Writes a desktop shortcut from a request, either as a launcher file built here or as a link made
 * by a PowerShell script. write_shortcut uses the writer installed by a ScopedShortcutWriter, or
 * the launcher file when none is installed; it does not choose the script by itself, so that route
 * must be called directly or wrapped in an installed writer. The installed writer is shared by the
 * whole process and guarded by a mutex.
 */
#include "platform/shortcut_writer.hpp"

#include <mutex>
#include <system_error>

#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/file_mode.hpp"
#include "files/path_display.hpp"
#include "files/text_file.hpp"
#include "platform/process_run.hpp"

namespace tovik::platform {

namespace {

// The names read here must match those set in run_shortcut_script. Since the values arrive as
// environment variables, quotes or "$" in a path are not parsed as PowerShell code.
constexpr std::string_view shortcut_script =
    "$ws = New-Object -ComObject WScript.Shell; $sc = $ws.CreateShortcut($env:TOVIK_LNK); "
    "$sc.TargetPath = $env:TOVIK_TARGET; $sc.WorkingDirectory = $env:TOVIK_WORKDIR; "
    "$sc.IconLocation = $env:TOVIK_TARGET; $sc.Save()";

std::mutex writer_mutex;
// Empty means that write_shortcut falls back to the launcher file.
ShortcutWriter current_writer;

// A string value of a desktop entry: backslash, line breaks and tabs escaped;
// a leading space kept by "\s".
std::string escape_entry_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only a space at index 0 is replaced: " a b" becomes "\sa b".
        if (c == '\\') out += "\\\\";
        else if (c == ' ' && i == 0) out += "\\s";
        else out += c;
    }
    return out;
}

// One Exec argument: quoted, with the characters that are special inside
// quotes escaped, and "%" doubled since it starts a field code.
std::string quote_exec_argument(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // For example, a$b% becomes "a\$b%%", with the outer quotes included.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

Result<void> refuse_control_characters(std::string_view value) {
    if (contains_control_character(value)) return fail(format_text("快捷方式参数含控制字符: {}", escape_control_characters(value)));
    return {};
}

}  // namespace

Result<std::filesystem::path> write_launcher_file(const ShortcutRequest& request) {
    const std::string name = request.display_name;
    const std::string target = request.target.string();
    const std::string workdir = request.working_dir.string();
    std::filesystem::path file = request.link;
    file.replace_extension(".desktop");
    // Checked before anything is written: a line break inside a value would end its line and let
    // the rest be read as another key.
    for (std::string_view value : {std::string_view(name), std::string_view(target), std::string_view(workdir),
                                   std::string_view(file.native())}) {
        if (auto checked = refuse_control_characters(value); !checked) return fail(std::move(checked.error()));
    }
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + escape_entry_value(name) + "\n";
    // Quoting comes first and the entry escaping second, because a reader undoes them in the
    // opposite order. One backslash in the path thus becomes two by quoting and four in the file.
    text += "Exec=" + escape_entry_value(quote_exec_argument(target)) + "\n";
    text += "Path=" + escape_entry_value(workdir) + "\n";
    text += "Icon=" + escape_entry_value(target) + "\n";
    text += "Terminal=false\n";
    if (auto written = write_file_replacing(file, text); !written) return fail(std::move(written.error()));
    // Follows the write because the rename puts a new file in place. If this step fails, the
    // launcher file stays on disk although an error is returned.
    if (auto marked = add_execute_permission(file); !marked) return fail(std::move(marked.error()));
    return file;
}

Result<std::filesystem::path> run_shortcut_script(const std::filesystem::path& runner,
                                                  const ShortcutRequest& request) {
    ProcessRun run{.program = runner,
                   .args = {"-NoProfile", "-NonInteractive", "-Command", std::string(shortcut_script)},
                   .working_dir = std::filesystem::current_path(),
                   .extra_env = {{"TOVIK_LNK", request.link.string()},
                                 {"TOVIK_TARGET", request.target.string()},
                                 {"TOVIK_WORKDIR", request.working_dir.string()}},
                   .capture_error_output = true};
    auto exit = run_process_and_wait(run);
    if (!exit) return fail(std::move(exit.error()).context("调用 PowerShell 创建快捷方式失败"));
    if (!exit->success())
        return fail(format_text("创建快捷方式失败: {}", trim_unicode(to_utf8_lossy(exit->error_output))));
    // A zero exit status is not taken as proof of the link. A failed lookup also gives false here,
    // so it is reported like a missing file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(request.link, ec))
        return fail(format_text("快捷方式未生成: {}", display_path(request.link)));
    return request.link;
}

Result<std::filesystem::path> write_shortcut(const ShortcutRequest& request) {
    ShortcutWriter writer;
    {
        // The writer is copied under the lock and called after its release, so a slow writer holds
        // up no one and a writer that opens a scope of its own does not deadlock.
        std::lock_guard lock(writer_mutex);
        writer = current_writer;
    }
    if (writer) return writer(request);
    return write_launcher_file(request);
}

// Scopes may nest, but must end in the reverse order of their creation, since each puts back the
// writer it found.
ScopedShortcutWriter::ScopedShortcutWriter(ShortcutWriter writer) {
    std::lock_guard lock(writer_mutex);
    previous_ = std::exchange(current_writer, std::move(writer));
}

ScopedShortcutWriter::~ScopedShortcutWriter() {
    std::lock_guard lock(writer_mutex);
    current_writer = std::move(previous_);
}

}  // namespace tovik::platform
