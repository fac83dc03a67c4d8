#include "update/pending_init.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "base/text_format.hpp"
#include "files/text_file.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/json_value.hpp"
#include "update/installed_folders.hpp"

namespace tovik {

namespace {

// A job's package folder relative to the application folder: "libary/{name}"
// for a system library, "web/{name}" for a web package; none for a name that
// is no plain package name.
std::optional<std::string> relative_package_folder(const std::string& name, DependencyKind kind) {
    return package_folder_path(dependency_kind_name(kind), name);
}

// A job whose name is no package's could run nowhere inside the folder: it is not recorded.
JsonValue jobs_to_json(const std::vector<PendingJob>& jobs, DependencyKind kind) {
    JsonValue list = JsonValue::array();
    for (const auto& pending : jobs) {
        const auto package = relative_package_folder(pending.name, kind);
        if (!package) continue;
        JsonValue item{{"name", pending.name}, {"package", *package}, {"files", pending.job.files}};
        if (pending.version) item["version"] = *pending.version;
        if (pending.failed) item["failed"] = true;
        list.push_back(std::move(item));
    }
    return list;
}

bool is_string_member(const JsonValue& item, const char* key) { return item.contains(key) && item[key].is_string(); }

// The recorded folder is not followed: a job runs in its package's folder in
// the application folder the run works in, whatever the record names (an
// absolute path of an earlier build, the folder before it was moved or
// copied, a path written by someone else). A name that is no plain package
// name is no package's, and its job is dropped.
Result<std::vector<PendingJob>> jobs_from_json(const JsonValue& value, DependencyKind kind) {
    std::vector<PendingJob> jobs;
    if (!value.is_array()) return fail("jobs is not a list");
    for (const auto& item : value) {
        if (!item.is_object() || !is_string_member(item, "name") || !is_string_member(item, "package") ||
            !item.contains("files") || !item["files"].is_array())
            return fail("a job lacks its name, package or files");
        const std::string name = item["name"].get<std::string>();
        const auto folder = relative_package_folder(name, kind);
        if (!folder) continue;
        PendingJob pending{name, std::nullopt, {format_text("{}/{}", trimmed_app_dir(), *folder), {}}};
        for (const auto& file : item["files"]) {
            if (!file.is_string()) return fail("an init file is not a text");
            pending.job.files.push_back(file.get<std::string>());
        }
        if (item.contains("version")) {
            if (!item["version"].is_string()) return fail("a job's version is not a text");
            pending.version = item["version"].get<std::string>();
        }
        if (item.contains("failed")) {
            if (!item["failed"].is_boolean()) return fail("a job's failed mark is not a boolean");
            pending.failed = item["failed"].get<bool>();
        }
        jobs.push_back(std::move(pending));
    }
    return jobs;
}

Result<PendingInit> pending_from_json(const JsonValue& doc) {
    if (!doc.is_object()) return fail("the record is not an object");
    PendingInit pending;
    if (auto it = doc.find("installing"); it != doc.end()) {
        if (!it->is_array()) return fail("installing is not a list");
        for (const auto& name : *it) {
            if (!name.is_string()) return fail("installing holds a value that is not a text");
            pending.installing.push_back(name.get<std::string>());
        }
    }
    for (auto [key, list, kind] : {std::tuple{"library_jobs", &pending.library_jobs, DependencyKind::sys},
                                   std::tuple{"web_jobs", &pending.web_jobs, DependencyKind::web}}) {
        if (auto it = doc.find(key); it != doc.end()) {
            auto jobs = jobs_from_json(*it, kind);
            if (!jobs) return fail(std::move(jobs.error()));
            *list = std::move(*jobs);
        }
    }
    return pending;
}

}  // namespace

Result<PendingInit> read_pending_init() {
    const auto path = local_state_path(pending_init_file_name);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return PendingInit{};
    const std::string context = format_text("读取待执行 init 记录 {} 失败", path.string());
    auto text = read_utf8_file(path);
    if (!text) return fail(std::move(text.error()).context(context));
    auto doc = parse_json_value(*text);
    if (!doc) return fail(std::move(doc.error()).context(context));
    auto pending = pending_from_json(*doc);
    if (!pending) return fail(std::move(pending.error()).context(context));
    return pending;
}

bool job_package_installed(const PendingJob& job, DependencyKind kind, const std::vector<PackageLock>& records) {
    const std::string_view type = dependency_kind_name(kind);
    return std::any_of(records.begin(), records.end(), [&](const PackageLock& record) {
        return record.name == job.name && record.type == type && (!job.version || record.version == *job.version);
    });
}

Result<void> write_pending_init(const PendingInit& pending) {
    const auto path = local_state_path(pending_init_file_name);
    if (pending.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec) return fail(Error::from_error_code(ec).context(format_text("删除待执行 init 记录 {} 失败", path.string())));
        return {};
    }
    const JsonValue doc{{"installing", pending.installing},
                        {"library_jobs", jobs_to_json(pending.library_jobs, DependencyKind::sys)},
                        {"web_jobs", jobs_to_json(pending.web_jobs, DependencyKind::web)}};
    return with_context(write_file_replacing_unfollowed(path, value_to_pretty_json(doc)),
                        format_text("写入待执行 init 记录 {} 失败", path.string()));
}

}  // namespace tovik
