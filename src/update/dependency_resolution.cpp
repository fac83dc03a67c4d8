/*
 * Works out which packages a manifest needs by reading store manifests breadth-first, then orders
 * them with `order_dependency_graph`. `Resolver` queues the manifest's own declarations first, and
 * each visit records one package, its edges and its store version, then queues its children.
 * Problems are collected rather than ending the walk, so one run reports them together. A
 * `Resolver` serves a single `run`, which moves the result out.
 */
#include "update/dependency_resolution.hpp"

#include <deque>
#include <set>

#include "base/text_format.hpp"
#include "fetch/remote_reads.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/semver.hpp"
#include "update/dependency_order.hpp"
#include "update/package_kind_label.hpp"
#include "update/version_constraint.hpp"

namespace tovik {

namespace {

struct QueueEntry {
    DeclaredDependency dependency;
    bool direct = false;
};

// A package reached only transitively follows its own dependencies only while
// its installed version is older than the store's (or it is not installed).
bool follows_dependencies(const QueueEntry& entry, std::string_view online_version) {
    // For a transitive package locked at 1.2.0, a store version of 1.2.0 ends the walk there,
    // while 1.3.0 continues it. A lock that cannot be read counts as not installed.
    if (entry.direct) return true;
    auto locked = locked_package_version(entry.dependency.name, dependency_kind_name(entry.dependency.kind));
    if (!locked || !*locked) return true;
    return semver_less_than(**locked, online_version);
}

class Resolver {
public:
    Resolver(PackageManifestSource& source, bool follow_all) : source_(source), follow_all_(follow_all) {}

    DependencyResolution run(std::vector<DeclaredDependency> declared) {
        // The queue is first in, first out, so all direct declarations are visited before any
        // transitive one, and `direct_keys_` is complete by then.
        for (auto& d : declared) queue_.push_back({std::move(d), true});
        while (!queue_.empty()) {
            QueueEntry entry = std::move(queue_.front());
            queue_.pop_front();
            visit(entry);
        }
        auto ordered = order_dependency_graph(resolved_, edges_);
        for (auto& w : ordered.warnings) result_.warnings.push_back(std::move(w));
        for (const auto& key : ordered.order)
            if (auto found = resolved_.find(key); found != resolved_.end()) result_.packages.push_back(found->second);
        return std::move(result_);
    }

private:
    void visit(const QueueEntry& entry) {
        const PackageKey key = package_key(entry.dependency);
        if (entry.direct) direct_keys_.insert(key);
        // The first successful visit wins: a later entry for the same package is dropped without
        // its requirement being checked. An unread package is not in `resolved_`, so a later entry
        // reads it again.
        if (resolved_.contains(key)) return;

        const std::string location = package_manifest_location(entry.dependency.kind, entry.dependency.name);
        auto text = source_.read_manifest_text(location);
        if (!text) return unreadable(entry, key, text.error());
        auto manifest = parse_manifest_json(*text);
        if (!manifest)
            return unreadable(entry, key, Error(format_text("解析 {} 失败: {}", location, manifest.error().chain())));

        if (auto finding = check_version_constraint(entry.dependency, manifest->version)) {
            // Only a direct declaration can raise an error; the same finding on a transitive
            // package is a warning. Either way the package is still resolved, so its own
            // dependencies can be examined too.
            const bool is_error = finding->severity == ConstraintFinding::Severity::error && entry.direct;
            if (is_error) result_.errors.push_back(std::move(finding->text));
            else warn(key, std::move(finding->text));
        }
        std::vector<DeclaredDependency> children;
        // When the dependencies are not followed, the list stays empty, and the package gets no
        // edges and queues nothing.
        if (follow_all_ || follows_dependencies(entry, manifest->version)) children = collect_declared_dependencies(*manifest);

        auto& edge_list = edges_[key];
        edge_list.clear();
        // The keys are copied before the loop below moves the children into the queue.
        for (const auto& child : children) edge_list.push_back(package_key(child));
        resolved_[key] = entry.dependency;
        result_.store_versions[key] = manifest->version;
        for (auto& child : children) queue_.push_back({std::move(child), false});
    }

    void unreadable(const QueueEntry& entry, const PackageKey& key, const Error& error) {
        const std::string message =
            format_text("{} {}: {:#}", package_kind_label(entry.dependency.kind), entry.dependency.name, error);
        // Cleared for optional and transitive packages too, even though those only cause a
        // warning.
        result_.all_read = false;
        // A transitive entry counts as declared when the manifest also names the package directly;
        // the optional mark is that of the entry being visited.
        const bool declared = entry.direct || direct_keys_.contains(key);
        if (declared && !entry.dependency.optional) {
            result_.errors.push_back(message);
            result_.unread_declared.push_back({key, message});
            return;
        }
        warn(key, format_text("跳过 {}（上游未发布或不可达；声明为可选或传递依赖）", message));
    }

    void warn(const PackageKey& key, std::string text) {
        // Copied here because the next line moves the text into the list that ties it to its
        // package. Cycle warnings go to `warnings` alone.
        result_.warnings.push_back(text);
        result_.package_warnings.push_back({key, std::move(text)});
    }

    PackageManifestSource& source_;
    bool follow_all_;
    std::deque<QueueEntry> queue_;
    ResolvedPackages resolved_;
    DependencyEdges edges_;
    std::set<PackageKey> direct_keys_;
    DependencyResolution result_;
};

}  // namespace

Result<std::string> StoreManifestSource::read_manifest_text(std::string_view location) {
    return read_location_text(location, token_);
}

DependencyResolution resolve_dependencies(const TovikConfig& root, bool online, PackageManifestSource& source) {
    auto declared = collect_declared_dependencies(root);
    // Offline, the result is just the declared list sorted by kind and name: `source` is not read,
    // and neither transitive packages nor dependency order are worked out.
    if (!online) return DependencyResolution{std::move(declared), {}, {}};
    return Resolver(source, false).run(std::move(declared));
}

DependencyResolution resolve_every_dependency(const TovikConfig& root, PackageManifestSource& source) {
    // With `follow_all` set, the lock is not consulted, so dependencies of up-to-date transitive
    // packages are included as well.
    return Resolver(source, true).run(collect_declared_dependencies(root));
}

DependencyResolution resolve_dependencies(const TovikConfig& root, bool online, const CancellationToken& token) {
    StoreManifestSource source(token);
    return resolve_dependencies(root, online, source);
}

}  // namespace tovik
