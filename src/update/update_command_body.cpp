#include "update/update_command_body.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "manifest/package_type.hpp"
#include "update/package_discovery.hpp"
#include "update/update_check_report.hpp"
#include "update/update_check_stamps.hpp"
#include "update/update_engine.hpp"
#include "update/web_init_run.hpp"

namespace tovik {

namespace {

std::chrono::seconds& time_limit_slot() {
    static std::chrono::seconds limit{8};
    return limit;
}

// The `--type` text split at every ",", each word trimmed, empty words dropped.
std::optional<std::vector<std::string>> check_type_filter(const std::optional<std::string>& pkg_types) {
    if (!pkg_types) return std::nullopt;
    std::vector<std::string> words;
    std::string_view rest = *pkg_types;
    for (;;) {
        const auto comma = rest.find(',');
        std::string word = trim_unicode(rest.substr(0, comma));
        if (!word.empty()) words.push_back(std::move(word));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return words;
}

// The first filter word that names no kind the check knows, as given.
std::optional<std::string> unknown_check_type(const std::optional<std::vector<std::string>>& filter) {
    if (!filter) return std::nullopt;
    for (const auto& word : *filter) {
        const std::string kind = normalize_check_type(word);
        bool known = kind == "app";
        for (DependencyKind k : all_dependency_kinds) known = known || kind == dependency_kind_name(k);
        if (!known) return word;
    }
    return std::nullopt;
}

// "header:" and one "  - " line per problem, after a line break unless it opens the message.
void append_problems(std::string& message, std::string_view header, const std::vector<std::string>& problems) {
    if (problems.empty()) return;
    if (!message.empty()) message += "\n";
    message += header;
    for (const auto& problem : problems) message += "\n  - " + problem;
}

CommandResult run_update_check(const UpdateArgs& args, bool online) {
    const auto filter = check_type_filter(args.pkg_types);
    if (const auto unknown = unknown_check_type(filter))
        return std::unexpected(TovikError{exit_code::usage, format_text("未知包类型: {}", *unknown)});
    auto checked = check_dependency_updates(filter, online);
    if (!checked) return std::unexpected(command_error(exit_code::failure, "检查更新失败", checked.error()));
    if (args.json) print_line(value_to_compact_json(checked->report));
    std::string problems;
    append_problems(problems, "以下线上版本查询失败:", checked->lookup_failures);
    append_problems(problems, "以下声明版本无法满足:", checked->unmet_declarations);
    append_problems(problems, "以下包无法安装:", checked->refused_packages);
    if (!problems.empty()) return std::unexpected(TovikError{exit_code::failure, "检查更新失败: " + problems});
    if (checked->pending) return std::unexpected(TovikError{exit_code::updates_pending, "有可用更新"});
    print_line("所有依赖已是最新版本");
    return {};
}

// Cancels `run` once `limit` has passed, unless it is dropped first;
// dropping it ends its timer thread.
class StartupDeadline {
public:
    StartupDeadline(CancellationToken run, std::chrono::seconds limit)
        : thread_([this, run = std::move(run), limit] {
              if (!finished_.wait_for(limit)) run.cancel();
          }) {}
    ~StartupDeadline() {
        finished_.cancel();
        thread_.join();
    }
    StartupDeadline(const StartupDeadline&) = delete;
    StartupDeadline& operator=(const StartupDeadline&) = delete;

private:
    CancellationToken finished_;
    std::thread thread_;
};

CommandResult update_failure(const Error& e) { return std::unexpected(command_error(exit_code::failure, "更新失败", e)); }

// The full update; in startup mode a deadline cancels it at its next wait
// once the time limit has passed (the init phase, which does not wait, runs
// to its end), and only a run that completed writes the `.update_check` stamp.
CommandResult run_full_update(bool online, bool startup) {
    UpdateEngineOptions options;
    options.online = online;
    if (!startup) {
        if (auto ran = run_update_engine(options); !ran) return update_failure(ran.error());
        return {};
    }

    const auto limit = startup_update_time_limit();
    auto ran = [&] {
        const StartupDeadline deadline(options.cancel, limit);
        return run_update_engine(options);
    }();

    if (!ran && ran.error().has_tag(tags::cancelled)) {
        print_line(format_text("启动更新超时（{}s），本次跳过", limit.count()));
        return {};
    }
    if (!ran) return update_failure(ran.error());
    write_update_check_stamp();
    return {};
}

}  // namespace

std::chrono::seconds startup_update_time_limit() { return time_limit_slot(); }

ScopedStartupUpdateTimeLimit::ScopedStartupUpdateTimeLimit(std::chrono::seconds limit)
    : previous_(std::exchange(time_limit_slot(), limit)) {}

ScopedStartupUpdateTimeLimit::~ScopedStartupUpdateTimeLimit() { time_limit_slot() = previous_; }

CommandResult execute_update_command(const UpdateArgs& args, bool online) {
    if (args.discover) return run_package_discovery();
    if (args.init) return run_web_init_scripts();
    if (args.check) return run_update_check(args, online);
    return run_full_update(online, args.startup);
}

}  // namespace tovik
