#include "update/update_check_report.hpp"

#include <map>
#include <set>
#include <utility>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "fetch/remote_reads.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/package_type.hpp"
#include "manifest/platform.hpp"
#include "manifest/semver.hpp"
#include "store/s3_errors.hpp"
#include "update/app_manifest.hpp"
#include "update/dependency_resolution.hpp"
#include "update/installed_files_sweep.hpp"
#include "update/package_kind_label.hpp"
#include "update/version_constraint.hpp"

namespace tovik {

namespace {

using ManifestTexts = std::map<std::string, std::string, std::less<>>;

// Reads from the store as the resolution does, keeping each manifest text it gave.
class KeptManifestSource final : public PackageManifestSource {
public:
    Result<std::string> read_manifest_text(std::string_view location) override {
        auto text = store_.read_manifest_text(location);
        if (text) texts_.insert_or_assign(std::string(location), *text);
        return text;
    }
    const ManifestTexts& texts() const { return texts_; }

private:
    StoreManifestSource store_;
    ManifestTexts texts_;
};

// The first lock record of that name.
const PackageLock* find_lock_record(const std::vector<PackageLock>& lock, std::string_view name) {
    for (const auto& record : lock) {
        if (record.name == name) return &record;
    }
    return nullptr;
}

JsonValue local_version_value(const PackageLock* record) {
    return record ? JsonValue(record->version) : JsonValue(nullptr);
}

class CheckRun {
public:
    CheckRun(const std::optional<std::vector<std::string>>& filter, bool online) : online_(online) {
        if (filter) {
            words_ = *filter;
            for (const auto& word : *filter) kinds_.insert(normalize_check_type(word));
        }
    }

    bool includes(std::string_view kind_text) const { return words_.empty() || kinds_.contains(std::string(kind_text)); }

    void check_application(const TovikConfig& manifest, const std::vector<PackageLock>& lock) {
        const PackageLock* record = find_lock_record(lock, manifest.name);
        bool needs_update = record == nullptr;
        if (online_) {
            auto remote = fetch_remote_app_manifest(manifest.name);
            if (!remote) {
                print_line(format_text("  检查应用自身更新失败（继续检查依赖）: {}", remote.error()));
                // A missing object means that the application is not published.
                if (!remote.error().has_tag(tags::s3_not_found)) failures_.push_back(remote.error().chain());
                return;
            }
            const std::string local = strip_version_prefix_chars(manifest.version);
            const std::string latest = strip_version_prefix_chars(remote->manifest.version);
            needs_update = local != latest && semver_less_than(local, latest);
            if (needs_update) print_line(format_text("  应用 {} 有新版本: v{} -> v{}", manifest.name, local, latest));
            // The update would take the new version's build for this platform.
            if (needs_update) check_platform_build("包 {} 未发布平台 {}", manifest.name, remote->manifest);
        }
        updates_.push_back({{"type", "app"},
                            {"name", manifest.name},
                            {"local_version", local_version_value(record)},
                            {"remote_version", nullptr},
                            {"needs_update", needs_update}});
    }

    void check_declared(DependencyKind kind, const TovikConfig& manifest, const std::vector<PackageLock>& lock) {
        const std::string_view kind_text = dependency_kind_name(kind);
        const DependencyMap& declared = dependency_map_of(manifest, kind);
        std::set<std::string> names;
        for (const auto& [name, requirement] : declared) names.insert(name);
        for (const auto& record : lock) {
            if (record.type == kind_text) names.insert(record.name);
        }
        for (const auto& name : names) {
            const PackageLock* record = find_lock_record(lock, name);
            const auto found = declared.find(name);
            std::optional<std::string> remote;
            // An optional package the store does not have is skipped by the
            // update, so not having it installed asks for nothing.
            bool skipped = false;
            if (online_) {
                std::optional<DeclaredDependency> dependency;
                if (found != declared.end()) {
                    DependencySpec spec = parse_dependency_spec(found->second);
                    dependency = DeclaredDependency{kind, name, std::move(spec.requirement), spec.optional};
                }
                auto version = store_version(kind, name, dependency);
                if (version) remote = std::move(*version);
                else skipped = dependency && dependency->optional && version.error().has_tag(tags::s3_not_found);
            } else if (found != declared.end()) {
                remote = found->second;
            } else if (record) {
                remote = record->version;
            }
            updates_.push_back({{"type", kind_text},
                                {"name", name},
                                {"local_version", local_version_value(record)},
                                {"remote_version", remote ? JsonValue(*remote) : JsonValue(nullptr)},
                                {"needs_update", !skipped && needs_update(record, remote)}});
        }
    }

    // What the update would say about the resolution: the warnings about
    // packages of the checked kinds (and every cycle report) are printed, and
    // a declared package whose manifest cannot be read is a failure, named
    // once with whatever else the check found wrong with it.
    void take_resolution(const DependencyResolution& resolution, const std::vector<PackageLock>& lock) {
        for (const auto& finding : resolution.package_warnings) {
            if (includes(dependency_kind_name(finding.package.first)))
                print_line(format_text("  警告: {}", finding.text));
        }
        for (std::size_t i = resolution.package_warnings.size(); i < resolution.warnings.size(); ++i)
            print_line(format_text("  警告: {}", resolution.warnings[i]));
        for (const auto& finding : resolution.unread_declared) {
            if (includes(dependency_kind_name(finding.package.first)) && named_.insert(finding.package).second)
                failures_.push_back(finding.text);
        }
        add_transitive(resolution.packages, lock);
    }

    // The update takes each package's build for this platform from the
    // manifest it reads, and fails a package whose manifest offers none.
    void check_platform_builds(const std::vector<DeclaredDependency>& packages, const ManifestTexts& manifests) {
        for (const auto& dependency : packages) {
            if (!includes(dependency_kind_name(dependency.kind))) continue;
            const auto text = manifests.find(package_manifest_location(dependency.kind, dependency.name));
            if (text == manifests.end()) continue;
            auto manifest = parse_manifest_json(text->second);
            if (!manifest) continue;
            const std::string_view missing =
                dependency.kind == DependencyKind::model ? "模型 {} 未发布平台 {}" : "包 {} 未发布平台 {}";
            if (check_platform_build(missing, dependency.name, *manifest)) named_.insert(package_key(dependency));
        }
    }

    // Packages the resolution reached that no entry of their kind names yet.
    void add_transitive(const std::vector<DeclaredDependency>& packages, const std::vector<PackageLock>& lock) {
        for (const auto& dependency : packages) {
            const std::string_view kind_text = dependency_kind_name(dependency.kind);
            if (!includes(kind_text) || listed(kind_text, dependency.name)) continue;
            const PackageLock* record = find_lock_record(lock, dependency.name);
            updates_.push_back({{"type", kind_text},
                                {"name", dependency.name},
                                {"local_version", local_version_value(record)},
                                {"remote_version", nullptr},
                                {"needs_update", record == nullptr},
                                {"declared", dependency.version},
                                {"source", "transitive"}});
        }
    }

    UpdateCheckReport finish() {
        std::uint64_t count = 0;
        for (const auto& entry : updates_) {
            if (entry["needs_update"] == true) ++count;
        }
        UpdateCheckReport result;
        result.report = {{"check", true},
                         {"count", count},
                         {"type", JsonValue(words_)},
                         {"updates", std::move(updates_)}};
        result.pending = count > 0;
        result.lookup_failures = std::move(failures_);
        result.unmet_declarations = std::move(unmet_);
        return result;
    }

private:
    // True, with the update's failure noted, when the manifest offers no build for this platform.
    bool check_platform_build(std::string_view missing, std::string_view name, const TovikConfig& manifest) {
        const std::string platform = current_platform();
        if (select_platform_exports(manifest, platform)) return false;
        failures_.push_back(format_text(missing, name, platform));
        return true;
    }

    bool listed(std::string_view kind_text, std::string_view name) const {
        for (const auto& entry : updates_) {
            if (entry["type"] == kind_text && entry["name"] == name) return true;
        }
        return false;
    }

    // Lock version against the store's: both versions compared as versions
    // when both are, else as texts; no record always asks for the package.
    static bool needs_update(const PackageLock* record, const std::optional<std::string>& remote) {
        if (!record) return true;
        if (!remote) return false;
        const std::string installed = strip_version_prefix_chars(record->version);
        const std::string latest = strip_version_prefix_chars(*remote);
        if (is_semver(installed) && is_semver(latest)) return semver_less_than(installed, latest);
        return installed != latest;
    }

    // The package's version in the store: its kind's index, else its latest
    // manifest. For a declared package (`dependency`) that version must be one
    // the declaration accepts, as the update requires, and a package that is
    // not published is a failure unless it is optional.
    Result<std::string> store_version(DependencyKind kind, const std::string& name,
                                      const std::optional<DeclaredDependency>& dependency) {
        auto version = read_store_version(kind, name);
        if (!version) {
            print_line(format_text("  检查 {} 线上版本失败: {}", name, version.error()));
            const bool required = dependency && !dependency->optional;
            if (required || !version.error().has_tag(tags::s3_not_found)) {
                failures_.push_back(version.error().chain());
                named_.insert({kind, name});
            }
            return version;
        }
        if (dependency) {
            if (auto finding = check_version_constraint(*dependency, *version);
                finding && finding->severity == ConstraintFinding::Severity::error) {
                unmet_.push_back(std::move(finding->text));
                named_.insert({kind, name});
            }
        }
        return version;
    }

    static Result<std::string> read_store_version(DependencyKind kind, const std::string& name) {
        const std::string_view folder = package_type_store_folder(dependency_kind_package_type(kind));
        if (auto text = read_location_text(format_text("{}/packages.json", folder))) {
            if (auto index = parse_json_value(*text); index && index->is_object()) {
                if (const auto packages = index->find("packages"); packages != index->end()) {
                    if (auto version = index_package_version(*packages, name)) return std::move(*version);
                }
            }
        }
        auto text = read_location_text(format_text("{}/{}/tovik.json", folder, name));
        if (!text) return fail(std::move(text.error()));
        auto manifest = parse_manifest_json(*text);
        if (!manifest) return fail(std::move(manifest.error()));
        return std::move(manifest->version);
    }

    bool online_;
    std::vector<std::string> words_;
    std::set<std::string> kinds_;
    JsonValue updates_ = JsonValue::array();
    std::vector<std::string> failures_;
    std::vector<std::string> unmet_;
    std::set<PackageKey> named_;  // the packages among `failures_` and `unmet_`
};

}  // namespace

std::string normalize_check_type(std::string_view word) {
    std::string text = to_lower_ascii(trim_unicode(word));
    if (text == "apps") return "app";
    if (text == "webs") return "web";
    if (text == "system") return "sys";
    if (text == "models") return "model";
    if (text == "soft" || text == "design-soft") return "design_soft";
    if (text == "plugin" || text == "plugins" || text == "design-plugins") return "design_plugins";
    return text;
}

std::optional<std::string> index_package_version(const JsonValue& packages, std::string_view name) {
    if (!packages.is_object()) return std::nullopt;
    if (const auto member = packages.find(name); member != packages.end()) {
        if (member->is_string()) return member->get<std::string>();
        if (member->is_object()) {
            if (const auto version = member->find("version"); version != member->end() && version->is_string()) {
                return version->get<std::string>();
            }
        }
    }
    for (const auto& [key, value] : packages.items()) {
        if (!value.is_object()) continue;
        const auto member_name = value.find("name");
        if (member_name == value.end() || !member_name->is_string()) continue;
        if (member_name->get_ref<const std::string&>() != name) continue;
        const auto version = value.find("version");
        if (version != value.end() && version->is_string()) return version->get<std::string>();
        return std::nullopt;
    }
    return std::nullopt;
}

Result<UpdateCheckReport> check_dependency_updates(const std::optional<std::vector<std::string>>& type_filter,
                                                   bool online) {
    auto manifest = read_local_manifest();
    if (!manifest) return fail(std::move(manifest.error()));
    const std::vector<PackageLock> lock = lock_records_without_missing_files();

    CheckRun run(type_filter, online);
    if (run.includes("app")) run.check_application(*manifest, lock);
    for (DependencyKind kind : all_dependency_kinds) {
        if (run.includes(dependency_kind_name(kind))) run.check_declared(kind, *manifest, lock);
    }
    if (online) {
        KeptManifestSource source;
        const DependencyResolution resolution = resolve_dependencies(*manifest, true, source);
        run.take_resolution(resolution, lock);
        run.check_platform_builds(resolution.packages, source.texts());
    }
    return run.finish();
}

}  // namespace tovik
