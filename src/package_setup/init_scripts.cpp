/*
 * Runs the init files of a list of packages between one start and one stop of the companion
 * program. Each file passes a path check, a name check, parsing and a test for requests before its
 * requests are carried out through the setup request code. Failures of single files are printed
 * where they occur and reduced to a flag per package, then to a list of job indexes, so that one
 * bad file does not hold up the rest. The same name and request tests also serve a check that
 * works on text alone and runs nothing.
 */
#include "package_setup/init_scripts.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/path_display.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/path_validation.hpp"
#include "package_setup/companion.hpp"
#include "package_setup/setup_requests.hpp"

namespace tovik {

namespace {

namespace fs = std::filesystem;

// The entry with every leading "./" removed.
std::string_view without_dot_prefixes(std::string_view entry) {
    while (entry.starts_with("./")) entry.remove_prefix(2);
    // The loop strips repeated prefixes, so "././init/setup.json" gives "init/setup.json".
    return entry;
}

// A missing file sets the error code, and so does any other failure to read the status, such as a
// folder that may not be searched; both count as absent. A directory counts as present and fails
// later, when it is read.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

// The ending is compared in lower case, so "SETUP.JSON" passes.
Result<void> check_init_file_name(std::string_view script_text) {
    if (!to_lower_ascii(script_text).ends_with(".json"))
        return fail(format_text("不再支持 JS/TS init 脚本，请改用 setup.json: {}", script_text));
    return {};
}

// An empty request list is an error for an init file, whereas run_plugin_setup_file accepts it as
// nothing to do.
Result<void> check_init_file_has_requests(std::string_view script_text, const SetupFile& setup) {
    if (setup.requests.empty()) return fail(format_text("JSON init 没有请求: {}", script_text));
    return {};
}

// Carries out one init file of a package; the failure is the entry's.
Result<void> run_init_file(const fs::path& script, const std::string& script_text) {
    print_line(format_text("  执行初始化脚本: {}", script_text));
    // The name is judged before the file is opened, so a script of another kind gets the message
    // about its type and not a parse error.
    if (auto named = check_init_file_name(script_text); !named) return named;
    auto setup = read_setup_file(script.string());
    if (!setup) return fail(std::move(setup.error()));
    if (auto requested = check_init_file_has_requests(script_text, *setup); !requested) return requested;
    print_line(format_text("  读取到 {} 个 FFI 请求", setup->requests.size()));
    if (auto run = run_setup_requests(resolve_app_dir().string(), setup->requests); !run) return fail(std::move(run.error()));
    print_line("  init 脚本执行成功（JSON）");
    return {};
}

// Runs a package's init files; false when any of them failed.
bool run_package_init_files(const InitScriptJob& job) {
    // The flag only ever goes from true to false; every entry is tried even after an earlier one
    // failed.
    bool succeeded = true;
    for (const std::string& entry : job.files) {
        // An init path stays inside its package folder.
        auto relative = normalize_relative_path(without_dot_prefixes(entry));
        if (!relative) {
            eprint_line(format_text("  执行 init 脚本 {} 失败: {}", entry, relative.error().outermost()));
            succeeded = false;
            continue;
        }
        const fs::path script = fs::path(job.package) / *relative;
        if (!entry_exists(script)) {
            eprint_line(format_text("  init 脚本不存在: {}", display_path(script)));
            succeeded = false;
            continue;
        }
        const std::string native = script.string();
        // The messages need UTF-8 text. A path with other bytes is shown as the entry from the
        // job, while the file is still opened through the path itself.
        const std::string script_text = is_valid_utf8(native) ? native : entry;
        if (auto run = run_init_file(script, script_text); !run) {
            eprint_line(format_text("  执行 init 脚本 {} 失败: {}", entry, run.error().outermost()));
            succeeded = false;
        }
    }
    return succeeded;
}

}  // namespace

Result<void> check_init_file_text(std::string_view script_text, std::string_view path, std::string_view text) {
    if (auto named = check_init_file_name(script_text); !named) return named;
    auto setup = parse_setup_file_json(text);
    if (!setup) return fail(std::move(setup.error()).context(format_text("解析 {} 失败", path)));
    if (auto requested = check_init_file_has_requests(script_text, *setup); !requested) return requested;
    for (const SetupRequest& request : setup->requests)
        if (auto checked = check_setup_request(request); !checked) return checked;
    return {};
}

Result<void> run_init_scripts(std::vector<InitScriptJob> jobs) { return run_init_script_batch(std::move(jobs)).result; }

// An empty list returns success before the companion is touched. Otherwise the result stays at its
// default, success, unless the start fails or at least one job is recorded as failed.
InitBatchOutcome run_init_script_batch(std::vector<InitScriptJob> jobs, const CancellationToken& cancel) {
    if (jobs.empty()) {
        print_line("  没有需要执行的 init 脚本");
        return {};
    }
    print_line(format_text("  检测到 {} 个 Web 包需要执行 init 脚本，统一处理...", jobs.size()));

    // The companion lives in the application directory, whatever directory
    // is current; the same directory is used for its stop.
    const fs::path app_dir = resolve_app_dir();
    InitBatchOutcome outcome;
    // A companion this batch starts goes with it, whatever ends the batch.
    auto companion = start_companion(app_dir, cancel);
    if (!companion) {
        outcome.result = fail(std::move(companion.error()));
        // No job has run at this point, so all indexes are listed: three jobs give 0, 1, 2.
        for (std::size_t i = 0; i < jobs.size(); ++i) outcome.failed_jobs.push_back(i);
        return outcome;
    }

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const InitScriptJob& job = jobs[i];
        print_line(format_text("  执行包: {}", job.package));
        if (job.files.empty()) {
            print_line("  没有 init 脚本需要执行");
            // A package without files counts as succeeded and is not added to the failed jobs.
            continue;
        }
        if (!run_package_init_files(job)) {
            eprint_line(format_text("  包 {} 的脚本执行失败: {}", job.package, "部分脚本执行失败"));
            // The index is the place in the caller's list, so with jobs 0 to 2 and a failure in
            // the second, the list holds just 1.
            outcome.failed_jobs.push_back(i);
        }
    }

    print_line("  关闭 kelmond.exe...");
    // A failed stop is reported and the companion's record removed, but the outcome is left alone:
    // the packages are judged by their own files only.
    if (auto stopped = stop_companion(app_dir, std::move(*companion)); !stopped) {
        eprint_line(format_text("  关闭 kelmond.exe 失败: {}", stopped.error().outermost()));
        remove_companion_record(app_dir);
    }

    if (!outcome.failed_jobs.empty()) {
        outcome.result = fail("部分包的 init 脚本执行失败");
        return outcome;
    }
    print_line("  所有 init 脚本执行完成");
    return outcome;
}

}  // namespace tovik
