/*
 * Finds the setup.json of each package folder directly under "web" and runs them as one batch. The
 * folder walk collects one job per package, sort_web_init_jobs fixes their order because directory
 * order is unspecified, and run_init_scripts takes over the list. Nothing runs until the walk has
 * ended without error.
 */
#include "update/web_init_run.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "manifest/app_dir.hpp"
#include "package_setup/init_scripts.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

CommandResult init_failure(const Error& e) {
    return std::unexpected(command_error(exit_code::failure, "执行 init 脚本失败", e));
}

// Compares the whole last component: "web/init" matches, "web/init2" does not.
bool is_init_package(const InitScriptJob& job) { return fs::path(job.package).filename() == "init"; }

}  // namespace

void sort_web_init_jobs(std::vector<InitScriptJob>& jobs) {
    std::stable_sort(jobs.begin(), jobs.end(), [](const InitScriptJob& a, const InitScriptJob& b) {
        const bool a_init = is_init_package(a);
        const bool b_init = is_init_package(b);
        if (a_init != b_init) return a_init;
        return a.package < b.package;
    });
}

CommandResult run_web_init_scripts() {
    const fs::path web = resolve_app_dir() / "web";
    std::vector<InitScriptJob> jobs;
    std::error_code ec;
    if (const auto web_status = fs::status(web, ec); !ec && fs::exists(web_status)) {
        fs::directory_iterator entries(web, ec);
        if (ec) return init_failure(Error::from_error_code(ec));
        for (; entries != fs::directory_iterator(); entries.increment(ec)) {
            if (ec) return init_failure(Error::from_error_code(ec));
            // Kept apart from `ec`, so an entry that cannot be examined is skipped and does not
            // fail the walk.
            std::error_code entry_ec;
            if (!entries->is_directory(entry_ec)) continue;
            const fs::path script = entries->path() / "setup.json";
            if (const auto script_status = fs::status(script, entry_ec); entry_ec || !fs::exists(script_status)) {
                continue;
            }
            print_line(format_text("  发现 init 脚本: {}", to_utf8_lossy(script.string())));
            jobs.push_back({to_utf8_lossy(entries->path().string()), {"./setup.json"}});
        }
        // A failed increment turns the iterator into the end iterator, which leaves the loop with
        // `ec` set. Without this check a partial list would run as if it were complete.
        if (ec) return init_failure(Error::from_error_code(ec));
    }
    if (jobs.empty()) {
        print_line("没有找到已安装 Web 包的 setup.json");
        return {};
    }
    sort_web_init_jobs(jobs);
    if (auto ran = run_init_scripts(std::move(jobs)); !ran) return init_failure(ran.error());
    return {};
}

}  // namespace tovik
