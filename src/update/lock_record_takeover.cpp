/*
 * Decides, before a package is recorded, which existing lock records it may displace. A scope
 * object puts the set of still wanted packages into a thread-local slot, and check_record_takeover
 * consults that set for records of other names that the new record would replace. The test for a
 * name held under another type runs first there, and is also offered on its own to callers that
 * want to refuse earlier.
 */
#include "update/lock_record_takeover.hpp"

#include <utility>

#include "base/text_format.hpp"
#include "manifest/package_type.hpp"
#include "update/declared_dependencies.hpp"
#include "update/package_kind_label.hpp"

namespace tovik {

namespace {

constexpr std::string_view application_type = "app";

// Empty on a thread that has opened no scope; still_wanted then answers yes for every record.
thread_local std::optional<ScopedWantedPackages::Wanted> wanted_packages;

void add_packages(ScopedWantedPackages::Packages& packages, const std::vector<DeclaredDependency>& dependencies) {
    for (const auto& dependency : dependencies) packages.emplace(dependency_kind_name(dependency.kind), dependency.name);
}

// Answers from the known set where it can, because the full resolution is asked for only when a
// record is missing from it.
bool still_wanted(const PackageLock& record) {
    if (record.type == application_type || !wanted_packages) return true;
    auto& wanted = *wanted_packages;
    if (wanted.packages.contains({record.type, record.name})) return true;
    if (wanted.everything) {
        // The exchange empties the callback before it is called, so it runs at most once per
        // scope; its packages join the set and serve later records too.
        const DependencyResolution all = std::exchange(wanted.everything, nullptr)();
        add_packages(wanted.packages, all.packages);
        wanted.complete = all.all_read;
        if (wanted.packages.contains({record.type, record.name})) return true;
    }
    // An incomplete resolution cannot prove that a record is unwanted. The flag starts as false,
    // so a scope given no callback also keeps every record.
    return !wanted.complete;
}

// The folder holds one application: its records under older names are its own.
bool is_own_record(const PackageLock& record, std::string_view package, std::string_view type) {
    return record.type == type && (record.name == package || type == application_type);
}

}  // namespace

// The outer scope's set moves into previous_ before the body stores the new one, and the
// destructor moves it back. Scopes must therefore end on the thread that opened them, in reverse
// order.
ScopedWantedPackages::ScopedWantedPackages(const TovikConfig& application, const DependencyResolution& resolution,
                                           FullResolution everything)
    : previous_(std::move(wanted_packages)) {
    Wanted wanted{{}, std::move(everything)};
    add_packages(wanted.packages, collect_declared_dependencies(application));
    add_packages(wanted.packages, resolution.packages);
    wanted_packages = std::move(wanted);
}

ScopedWantedPackages::~ScopedWantedPackages() { wanted_packages = std::move(previous_); }

Result<std::vector<PackageLock>> check_record_takeover(std::string_view package, std::string_view type,
                                                       const std::optional<std::string>& uuid,
                                                       std::vector<PackageLock> records) {
    if (auto clash = lock_name_clash(records, package, type)) return fail(std::move(*clash));
    std::vector<PackageLock> kept;
    kept.reserve(records.size());
    for (auto& record : records) {
        // A package's own record is tested first, since recording would replace it as well and yet
        // its files stay with the package.
        if (is_own_record(record, package, type) || !upsert_replaces(record, uuid, package)) {
            kept.push_back(std::move(record));
            continue;
        }
        // Leaving the record out of the result is what hands its files over: if package b shares
        // its uuid with an unwanted record a, a is dropped here; if a is still wanted, b is
        // refused.
        if (!still_wanted(record)) continue;
        return fail(format_text("包 {} 与包 {} 的标识（uuid {}）相同，已拒绝安装", package, record.name, *uuid));
    }
    return kept;
}

namespace {

std::string name_clash_text(std::string_view name, std::string_view recorded_type, std::string_view type) {
    return format_text("包 {} 已作为 {} 安装；tovik.lock 按包名记录，同名的 {} 包无法同时安装", name,
                       package_type_label(recorded_type), package_type_label(type));
}

}  // namespace

std::optional<std::string> lock_name_clash(const std::vector<PackageLock>& records, std::string_view name,
                                           std::string_view type) {
    for (const auto& record : records) {
        if (record.name == name && record.type != type) return name_clash_text(name, record.type, type);
    }
    return std::nullopt;
}

Result<void> refuse_lock_name_clash(const Result<LockRecordsOfName>& records, std::string_view name,
                                    std::string_view type) {
    if (!records || !records->other_type) return {};
    return fail(name_clash_text(name, *records->other_type, type));
}

Result<void> refuse_lock_name_clash(std::string_view name, std::string_view type) {
    return refuse_lock_name_clash(find_lock_records_of_name(name, type), name, type);
}

}  // namespace tovik
