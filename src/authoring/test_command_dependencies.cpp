/*
 * Turns a package's manifest into a test manifest, installs what that names into the test
 * environment and reports the lock records the installation left behind. The caller merges with
 * check_test_dependency_types first and passes the result to install_test_dependencies, which
 * writes it to disk, runs the installation on a worker thread and reads tovik.lock afterwards.
 * While the worker runs, the current directory and TOVIK_APP_DIR point at the environment; both
 * belong to the whole process, so other threads see the change too.
 */
#include "authoring/test_command_dependencies.hpp"

#include <system_error>
#include <utility>
#include <variant>

#include "base/environment.hpp"
#include "base/named_thread.hpp"
#include "base/text_format.hpp"
#include "files/path_display.hpp"
#include "files/text_file.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/package_type.hpp"
#include "manifest/pretty_json_writer.hpp"
#include "update/package_install_runs.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

constexpr const char* app_dir_variable = "TOVIK_APP_DIR";

std::string manifest_to_pretty_text(const TovikConfig& manifest) {
    std::string text;
    PrettyJsonWriter writer(text);
    serialize_manifest_pretty(manifest, writer);
    return text;
}

// The process's current directory and TOVIK_APP_DIR switched to the
// dependency directory for the guard's lifetime, both put back when it ends,
// whatever happened in between.
class DependencyDirSwitch {
public:
    // Both old values are read before anything changes, and the variable is set last: when reading
    // or changing the directory fails, the process is left as it was and there is nothing to undo.
    static std::expected<DependencyDirSwitch, TovikError> enter(const fs::path& dir) {
        std::error_code ec;
        fs::path previous_dir = fs::current_path(ec);
        if (ec) return std::unexpected(new_failure_error(format_text("读取当前目录失败: {}", error_from_io(ec).message)));
        std::optional<std::string> previous_value = raw_environment_value(app_dir_variable);
        fs::current_path(dir, ec);
        if (ec) return std::unexpected(new_failure_error(format_text("切换测试环境目录失败: {}", error_from_io(ec).message)));
        set_environment_value(app_dir_variable, dir.string());
        return DependencyDirSwitch(std::move(previous_dir), std::move(previous_value));
    }

    // enter() hands the guard out inside a std::expected, which moves it. The source is made
    // inactive, so that its destructor does not switch the process back while the new guard is
    // still in use.
    DependencyDirSwitch(DependencyDirSwitch&& other) noexcept
        : previous_dir_(std::move(other.previous_dir_)), previous_value_(std::move(other.previous_value_)),
          active_(std::exchange(other.active_, false)) {}
    DependencyDirSwitch(const DependencyDirSwitch&) = delete;
    DependencyDirSwitch& operator=(const DependencyDirSwitch&) = delete;
    DependencyDirSwitch& operator=(DependencyDirSwitch&&) = delete;

    // A destructor has no way to return an error, so a previous directory that can no longer be
    // entered is passed over and the variable is still put back.
    ~DependencyDirSwitch() {
        if (!active_) return;
        std::error_code ignored;
        fs::current_path(previous_dir_, ignored);
        set_environment_value(app_dir_variable, previous_value_);
    }

private:
    // Private, because a guard is active from its construction: only enter() may make one, after
    // the switch has taken place.
    DependencyDirSwitch(fs::path previous_dir, std::optional<std::string> previous_value)
        : previous_dir_(std::move(previous_dir)), previous_value_(std::move(previous_value)) {}

    fs::path previous_dir_;
    // Empty when the variable was not set before the switch, which is different from being set to
    // an empty text.
    std::optional<std::string> previous_value_;
    bool active_ = true;
};

// Runs the installation on the worker thread while the switch is in place.
std::expected<void, TovikError> install_on_worker(const TovikConfig& test_manifest, const fs::path& env_dir) {
    // Must stay a named local: the guard has to outlive the worker's run below, and its destructor
    // switches back on each return that follows.
    auto switched = DependencyDirSwitch::enter(env_dir);
    if (!switched) return std::unexpected(std::move(switched.error()));
    using Outcome = std::expected<void, std::string>;
    // The lambda holds its own copies of the manifest and the path, so the worker does not depend
    // on the caller's references. The outcome tells three failures apart: a thread that did not
    // start, one that crashed, and an installation that returned an error text.
    const ThreadOutcome<Outcome> outcome = run_on_named_thread<Outcome>(
        "tovik-test-deps", [manifest = test_manifest, env_dir] { return run_test_dependency_install(manifest, env_dir); });
    if (const auto* start_failed = std::get_if<ThreadStartFailed>(&outcome))
        return std::unexpected(new_failure_error(format_text("创建依赖安装线程失败: {}", start_failed->reason)));
    if (std::holds_alternative<ThreadCrashed>(outcome)) return std::unexpected(new_failure_error("依赖安装线程异常退出"));
    const Outcome& installed = std::get<Outcome>(outcome);
    if (!installed) return std::unexpected(new_failure_error(format_text("依赖下载失败: {}", installed.error())));
    return {};
}

// The records of `env_dir`/tovik.lock; none when it cannot be read or parsed.
std::vector<PackageLock> read_env_lock(const fs::path& env_dir) {
    // Unreadable and unparsable locks look the same as an empty one here;
    // install_test_dependencies treats no records as a failure, so neither passes unnoticed.
    auto text = read_utf8_file(env_dir / lock_file_name);
    if (!text) return {};
    auto lock = parse_lock_json(*text);
    if (!lock) return {};
    return std::move(lock->package);
}

}  // namespace

std::expected<TovikConfig, TovikError> check_test_dependency_types(const TovikConfig& manifest) {
    // Works on a copy, so the package's own manifest stays as the self-check read it. If a kind
    // holds a → 1.0 and its test dependencies hold a → 2.0 and b → 1.0, the merged map holds a →
    // 2.0 and b → 1.0.
    TovikConfig merged = manifest;
    for (const auto& [kind_text, dependencies] : manifest.test_dependency) {
        const auto kind = parse_dependency_kind(kind_text);
        if (!kind) return std::unexpected(new_data_error(format_text("test-dependency 包含未知包类型: {}", kind_text)));
        DependencyMap& target = dependency_map_of(merged, *kind);
        for (const auto& [name, requirement] : dependencies) target[name] = requirement;
    }
    return merged;
}

std::expected<void, std::string> run_test_dependency_install(const TovikConfig& manifest, const fs::path& app_dir) {
    // The run works in this directory whatever the process-wide state says.
    ScopedAppDirPin pin(app_dir);
    // The error leaves as plain text with its chain, the form in which install_on_worker puts it
    // behind "依赖下载失败".
    auto installed = run_dependency_check(manifest);
    if (!installed) return std::unexpected(installed.error().chain());
    return {};
}

std::vector<JsonValue> lock_records_to_json(const std::vector<PackageLock>& records, const std::string& target) {
    std::vector<JsonValue> objects;
    objects.reserve(records.size());
    for (const PackageLock& record : records) {
        // `declared` is written as null when the record has none, so each object has the same
        // keys.
        objects.push_back(JsonValue{{"type", record.type},
                                    {"name", record.name},
                                    {"version", record.version},
                                    {"declared", record.declared ? JsonValue(*record.declared) : JsonValue(nullptr)},
                                    {"target", target}});
    }
    return objects;
}

std::expected<std::vector<JsonValue>, TovikError> install_test_dependencies(const TovikConfig& test_manifest,
                                                                            const fs::path& env_dir,
                                                                            CheckReport& report) {
    const fs::path manifest_path = env_dir / "tovik.json";
    // The file is written from the same manifest that is handed to the worker, so tovik.json in
    // the environment shows what was asked for, test dependencies included.
    if (auto written = write_file_replacing_unfollowed(manifest_path, manifest_to_pretty_text(test_manifest)); !written)
        return std::unexpected(new_failure_error(
            format_text("写入 {} 失败: {}", display_path(manifest_path), written.error().chain())));
    push_check_pass(report, "测试依赖清单已就绪", display_path(manifest_path));

    std::error_code ec;
    // The switch changes the current directory, after which a relative env_dir would point
    // somewhere else; the worker therefore gets an absolute path with its links resolved. The
    // folder must already exist for this to succeed.
    const fs::path canonical = fs::canonical(env_dir, ec);
    if (ec)
        return std::unexpected(
            new_failure_error(format_text("解析测试环境目录失败: {}: {}", display_path(env_dir), error_from_io(ec).message)));
    if (auto installed = install_on_worker(test_manifest, canonical); !installed)
        return std::unexpected(std::move(installed.error()));

    const std::vector<PackageLock> records = read_env_lock(env_dir);
    // run_test_command calls this only for a manifest with at least one dependency, so an empty
    // lock means that nothing was recorded as installed. The item added here names the cause; the
    // returned error becomes a further item, "依赖安装".
    if (records.empty()) {
        push_check_item(report, "测试依赖安装", "更新引擎未写入 tovik.lock", false);
        return std::unexpected(new_failure_error("测试依赖安装未产生锁文件记录"));
    }
    for (const PackageLock& record : records)
        push_check_pass(report, format_text("测试依赖 {}/{}", record.type, record.name), record.version);
    return lock_records_to_json(records, display_path(env_dir));
}

}  // namespace tovik
