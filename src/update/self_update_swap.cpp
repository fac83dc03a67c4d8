#include "update/self_update_swap.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "manifest/semver.hpp"
#include "platform/delayed_replacement.hpp"
#include "platform/file_operations.hpp"
#include "platform/native_executable.hpp"
#include "platform/program_trial.hpp"

namespace tovik {

namespace {

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

bool name_taken(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string_view first_line_of(std::string_view output) { return output.substr(0, output.find('\n')); }

// The version a first line of output gives when it is the tool's own
// "--version" line ("tovik " and a version); none otherwise.
std::optional<std::string> reported_tool_version(std::string_view output) {
    std::string_view line = first_line_of(output);
    if (line.ends_with('\r')) line.remove_suffix(1);
    constexpr std::string_view tool_prefix = "tovik ";
    if (!line.starts_with(tool_prefix)) return std::nullopt;
    line.remove_prefix(tool_prefix.size());
    if (!parse_semver(line)) return std::nullopt;
    return std::string(line);
}

// The build must start, end well and say that it is this tool: a truncated or
// broken file that passes the header check, or another program published in
// the tool's place, would otherwise take the program's name and never update
// itself again.
Result<void> try_downloaded_program(const std::filesystem::path& new_file, std::string_view version) {
    auto trial = platform::try_program(new_file, {"--version"});
    if (!trial) return fail(std::move(trial.error()));
    if (trial->timed_out) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(platform::program_trial_time_limit()).count();
        return fail(format_text("--version 未在 {} 秒内结束", seconds));
    }
    if (!trial->passed()) return fail(format_text("--version 未正常结束（{}）", platform::describe_exit(trial->exit)));
    const auto reported = reported_tool_version(trial->output);
    if (!reported) {
        const auto shown = escape_control_characters(to_utf8_lossy(first_line_of(trial->output)));
        return fail(format_text("不是 tovik 程序: {}", shown));
    }
    const auto expected = parse_semver(version);
    if (!expected || *parse_semver(*reported) != *expected)
        print_line(format_text("  警告: 下载的程序报告版本 {}，清单版本为 {}", *reported, version));
    return {};
}

// The old program at `old_copy`: a second name for the same file, else a copy.
Result<void> keep_old_program(const std::filesystem::path& program, const std::filesystem::path& old_copy) {
    if (auto checked = check_old_copy_name(old_copy); !checked) return checked;
    auto& files = platform::file_operations();
    (void)files.remove(old_copy);
    if (auto linked = files.hard_link(program, old_copy); linked) return {};
    // The copy replaces what stands at the name: only ever an earlier copy.
    if (auto checked = check_old_copy_name(old_copy); !checked) return checked;
    return files.copy_file(program, old_copy);
}

}  // namespace

Result<void> set_program_mode(const std::filesystem::path& program) {
    std::error_code ec;
    std::filesystem::permissions(program, std::filesystem::perms(0755), std::filesystem::perm_options::replace, ec);
    if (ec) return fail(Error::from_error_code(ec).context(format_text("设置可执行权限失败: {}", program)));
    return {};
}

Result<void> make_downloaded_program_runnable(const std::filesystem::path& new_file, std::string_view version) {
    if (auto native = platform::check_native_executable(new_file); !native) {
        remove_quietly(new_file);
        return fail(std::move(native.error()).context(format_text("下载的文件不是本机可执行程序: {}", new_file)));
    }
    if (auto mode = set_program_mode(new_file); !mode) return mode;
    if (auto tried = try_downloaded_program(new_file, version); !tried) {
        remove_quietly(new_file);
        return fail(std::move(tried.error()).context(format_text("下载的程序试运行失败: {}", new_file)));
    }
    return {};
}

std::filesystem::path old_program_path(const std::filesystem::path& program) {
    auto old_copy = program;
    old_copy.replace_extension("exe.old");
    return old_copy;
}

Error not_a_program_file_error(const std::filesystem::path& path) {
    return Error(format_text("{} 已存在且不是普通文件，未做任何改动；请移走或改名后重试", path));
}

Result<void> check_old_copy_name(const std::filesystem::path& old_copy) {
    struct stat st{};
    if (::lstat(old_copy.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return {};
    return fail(not_a_program_file_error(old_copy));
}

std::expected<void, SwapFailure> swap_program_file(const std::filesystem::path& new_file,
                                                  const std::filesystem::path& program,
                                                  const std::filesystem::path& old_copy) {
    auto& files = platform::file_operations();
    // The new program is on the disk before it takes the program's name: after
    // a power cut the name holds one of the two programs whole.
    if (auto flushed = files.flush_file(new_file); !flushed)
        return std::unexpected(SwapFailure{SwapStep::flush, std::move(flushed.error())});

    // Without a program at the name (a run of an earlier build cut off
    // between its two renames), an old copy left there is the only whole
    // program: it stays until the new one has taken the name.
    const bool kept = name_taken(program);
    if (kept) {
        if (auto made = keep_old_program(program, old_copy); !made)
            return std::unexpected(SwapFailure{SwapStep::keep_old, std::move(made.error())});
    }

    if (auto placed = files.rename(new_file, program); !placed) {
        if (kept && !name_taken(program))
            (void)files.rename(old_copy, program);
        else if (kept)
            (void)files.remove(old_copy);
        return std::unexpected(SwapFailure{SwapStep::place, std::move(placed.error())});
    }
    files.flush_folder(program.parent_path());
    (void)files.remove(old_copy);
    return {};
}

Result<void> replace_running_exe(const std::filesystem::path& new_file, const std::filesystem::path& program,
                                 std::string_view version, int held_new_file) {
    const auto old_copy = old_program_path(program);
    if (auto checked = check_old_copy_name(old_copy); !checked) {
        remove_quietly(new_file);
        return checked;
    }
    if (auto runnable = make_downloaded_program_runnable(new_file, version); !runnable) return runnable;
    auto swapped = swap_program_file(new_file, program, old_copy);
    if (swapped) return {};
    if (swapped.error().step != SwapStep::keep_old) {
        remove_quietly(new_file);
        return fail(format_text("替换 tovik 失败: {}", swapped.error().error.outermost()));
    }
    // The running program cannot be kept under a second name: the new one
    // takes its place once this process has ended.
    if (auto started = platform::start_delayed_replacement(new_file, program, held_new_file); !started)
        return fail(std::move(started.error())
                        .context(format_text("启动替换进程失败: {}", swapped.error().error.outermost())));
    print_line(format_text("  当前进程退出后将自动替换: {}", program));
    return {};
}

}  // namespace tovik
