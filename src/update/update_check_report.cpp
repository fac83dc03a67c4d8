#include "update/update_check_report.hpp"

#include <map>
#include <set>
#include <utility>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "fetch/remote_reads.hpp"
#include "files/text_file.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/package_type.hpp"
#include "manifest/platform.hpp"
#include "manifest/semver.hpp"
#include "manifest/tool_files.hpp"
#include "store/s3_errors.hpp"
#include "update/app_manifest.hpp"
#include "update/app_update.hpp"
#include "update/dependency_resolution.hpp"
#include "update/installed_files_sweep.hpp"
#include "update/installed_folders.hpp"
#include "update/lock_record_takeover.hpp"
#include "update/package_kind_label.hpp"
#include "update/package_update.hpp"
#include "update/pending_init.hpp"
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

// The package's own record: the first of its name under its type.
const PackageLock* find_lock_record(const std::vector<PackageLock>& lock, std::string_view name, std::string_view type) {
    for (const auto& record : lock) {
        if (record.name == name && record.type == type) return &record;
    }
    return nullptr;
}

JsonValue local_version_value(const PackageLock* record) {
    return record ? JsonValue(record->version) : JsonValue(nullptr);
}

class CheckRun {
public:
    CheckRun(const std::optional<std::vector<std::string>>& filter, bool online, std::vector<PackageLock> lock)
        : online_(online), lock_(std::move(lock)), turn_records_(lock_) {
        if (filter) {
            words_ = *filter;
            for (const auto& word : *filter) kinds_.insert(normalize_check_type(word));
        }
    }

    bool includes(std::string_view kind_text) const { return words_.empty() || kinds_.contains(std::string(kind_text)); }

    void check_application(const TovikConfig& manifest) {
        const PackageLock* record = find_lock_record(lock_, manifest.name, package_type_name(PackageType::app));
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
            // As the update decides: it installs the application when its
            // record is missing or older than the store's.
            const auto installed = record ? exact_version_from_requirement(record->version) : std::nullopt;
            const auto offered = exact_version_from_requirement(remote->manifest.version).value_or(latest);
            needs_update = !installed || semver_less_than(*installed, offered);
            if (needs_update && local != latest && semver_less_than(local, latest))
                print_line(format_text("  应用 {} 有新版本: v{} -> v{}", manifest.name, local, latest));
            if (needs_update) {
                const std::string_view app_type = package_type_name(PackageType::app);
                const std::string label(package_type_label(app_type));
                if (auto clash = lock_name_clash(lock_, manifest.name, app_type)) {
                    refused_.push_back(format_text("{} {}: {}", label, manifest.name, *clash));
                } else if (!check_platform_build("包 {} 未发布平台 {}", manifest.name, remote->manifest)) {
                    // The update would take the new version's build for this platform, checked as the update checks it.
                    auto planned = plan_app_release(manifest.name, remote->manifest, turn_records_);
                    if (!planned) refused_.push_back(format_text("{} {}: {}", label, manifest.name, planned.error()));
                    else take_turn(manifest.name, app_type, remote->manifest, manifest.version, std::move(*planned));
                }
            }
        }
        updates_.push_back({{"type", "app"},
                            {"name", manifest.name},
                            {"local_version", local_version_value(record)},
                            {"remote_version", nullptr},
                            {"needs_update", needs_update}});
    }

    // The init jobs the update would run (those of packages still in
    // tovik.lock) and the packages it would install again (an update of
    // theirs that was cut short): each asks for an update.
    void take_pending_init(const PendingInit& pending) {
        for (auto [jobs, kind] : {std::pair{&pending.library_jobs, DependencyKind::sys},
                                  std::pair{&pending.web_jobs, DependencyKind::web}}) {
            for (const auto& job : *jobs) {
                if (!job.job.files.empty() && job_package_installed(job, kind, lock_))
                    pending_.emplace(PackageKey{kind, job.name}, "  {} {} 的 init 脚本尚未成功执行，update 会执行它");
            }
        }
        for (const auto& name : pending.installing) {
            for (DependencyKind kind : {DependencyKind::sys, DependencyKind::web}) {
                pending_.insert_or_assign(PackageKey{kind, name}, "  {} {} 上次更新未完成，update 会重新安装它");
                std::erase_if(turn_records_, [&](const PackageLock& record) {
                    return record.name == name && record.type == dependency_kind_name(kind);
                });
            }
        }
    }

    // Every package of the kind that the manifest declares or tovik.lock
    // lists. Online, `resolution` is what the update resolves: a package it
    // read is compared with the version of the manifest it read; a package
    // neither declared nor reached through a declared one is one the update
    // leaves alone.
    void check_declared(DependencyKind kind, const TovikConfig& manifest, const DependencyResolution* resolution) {
        const std::string_view kind_text = dependency_kind_name(kind);
        const DependencyMap& declared = dependency_map_of(manifest, kind);
        std::set<std::string> names;
        for (const auto& [name, requirement] : declared) names.insert(name);
        for (const auto& record : lock_) {
            if (record.type == kind_text) names.insert(record.name);
        }
        for (const auto& name : names) {
            const PackageKey key{kind, name};
            const PackageLock* record = find_lock_record(lock_, name, kind_text);
            const auto found = declared.find(name);
            std::optional<DeclaredDependency> dependency;
            if (found != declared.end()) {
                DependencySpec spec = parse_dependency_spec(found->second);
                dependency = DeclaredDependency{kind, name, std::move(spec.requirement), spec.optional};
            }
            std::optional<std::string> remote;
            bool updated = true;  // the update brings it to `remote`
            if (!online_) {
                if (dependency) {
                    refuse_clash(key);
                    remote = found->second;
                } else if (record) {
                    remote = record->version;
                }
            } else if (const auto read = resolution->store_versions.find(key); read != resolution->store_versions.end()) {
                remote = read->second;
                refuse_clash(key);
                if (dependency) check_declaration(*dependency, *remote);
            } else if (dependency) {
                // The resolution could not read it: the update skips an optional package (the resolution's
                // warning says why) and fails any other, as the resolution names it (`take_resolution`).
                updated = !dependency->optional;
            } else {
                auto version = read_store_version(kind, name);
                if (version) remote = std::move(*version);
                else print_line(format_text("  检查 {} 线上版本失败: {}", name, version.error()));
                updated = false;
                if (const auto hint = install_hint(key))
                    print_line(format_text("  {} {} 未在 tovik.json 声明，update 不会更新它（tovik install {}）",
                                           package_kind_label(kind), name, *hint));
            }
            updates_.push_back({{"type", kind_text},
                                {"name", name},
                                {"local_version", local_version_value(record)},
                                {"remote_version", remote ? JsonValue(*remote) : JsonValue(nullptr)},
                                {"needs_update", pending(key) || (updated && needs_update(record, remote))}});
        }
    }

    // What the update would say about the resolution: the warnings about
    // packages of the checked kinds (and every cycle report) are printed, and
    // a declared package whose manifest cannot be read is a failure, named
    // once with whatever else the check found wrong with it.
    void take_resolution(const DependencyResolution& resolution) {
        for (const auto& finding : resolution.package_warnings) {
            if (includes(dependency_kind_name(finding.package.first)))
                print_line(format_text("  警告: {}", finding.text));
        }
        for (std::size_t i = resolution.package_warnings.size(); i < resolution.warnings.size(); ++i)
            print_line(format_text("  警告: {}", resolution.warnings[i]));
        for (const auto& finding : resolution.unread_declared) {
            if (includes(dependency_kind_name(finding.package.first))) note_failure(finding.package, finding.text);
        }
        add_transitive(resolution.packages);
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
            if (!select_platform_exports(*manifest, current_platform()))
                note_failure(package_key(dependency), format_text(missing, dependency.name, current_platform()));
        }
    }

    // The checks the update makes of each manifest it read before it
    // downloads anything, in its order and against tovik.lock as it will
    // stand at each package's turn (a file that moves from one package to
    // another in one release is judged as the update judges it): a package
    // the update would refuse is named with the update's own line. A name
    // recorded under another kind is refused as such (`refuse_clash`).
    void check_manifests(const std::vector<DeclaredDependency>& packages, const ManifestTexts& manifests) {
        for (const auto& dependency : packages) {
            const auto text = manifests.find(package_manifest_location(dependency.kind, dependency.name));
            if (text == manifests.end()) continue;
            auto manifest = parse_manifest_json(text->second);
            if (!manifest) continue;
            const std::string_view kind_text = dependency_kind_name(dependency.kind);
            if (lock_name_clash(turn_records_, dependency.name, kind_text)) continue;
            auto planned = plan_package_update(dependency, *manifest, turn_records_);
            if (!planned) {
                if (includes(kind_text))
                    refused_.push_back(format_text("{} {}: {:#}", kind_text, dependency.name, planned.error()));
            } else if (*planned) {
                take_turn(dependency.name, kind_text, *manifest, dependency.version, std::move(**planned));
            }
        }
    }

    // Packages the resolution reached that no entry of their kind names yet.
    void add_transitive(const std::vector<DeclaredDependency>& packages) {
        for (const auto& dependency : packages) {
            const std::string_view kind_text = dependency_kind_name(dependency.kind);
            if (!includes(kind_text) || listed(kind_text, dependency.name)) continue;
            const PackageKey key = package_key(dependency);
            refuse_clash(key);
            const PackageLock* record = find_lock_record(lock_, dependency.name, kind_text);
            updates_.push_back({{"type", kind_text},
                                {"name", dependency.name},
                                {"local_version", local_version_value(record)},
                                {"remote_version", nullptr},
                                {"needs_update", record == nullptr || pending(key)},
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
        result.refused_packages = std::move(refused_);
        return result;
    }

private:
    // The package's record as the update writes it once its files are in place.
    void take_turn(std::string_view name, std::string_view type, const TovikConfig& manifest,
                   std::string_view declared, std::vector<std::vector<std::string>> loader) {
        std::erase_if(turn_records_, [&](const PackageLock& record) { return upsert_replaces(record, manifest.uuid, name); });
        turn_records_.push_back(PackageLock{std::string(name), manifest.uuid, manifest.version, std::string(declared),
                                            std::string(type), std::move(loader)});
    }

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

    // Whether the update takes up a kept init job or a cut-short update of
    // the package; the line that says which is printed.
    bool pending(const PackageKey& key) const {
        const auto found = pending_.find(key);
        if (found == pending_.end()) return false;
        print_line(format_text(found->second, package_kind_label(key.first), key.second));
        return true;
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

    // A store version the declaration cannot accept fails the update.
    void check_declaration(const DeclaredDependency& dependency, const std::string& version) {
        if (auto finding = check_version_constraint(dependency, version);
            finding && finding->severity == ConstraintFinding::Severity::error) {
            unmet_.push_back(std::move(finding->text));
            named_.insert(package_key(dependency));
        }
    }

    // A package the update would try that tovik.lock records under another
    // kind: the update refuses it with this text.
    void refuse_clash(const PackageKey& key) {
        const std::string_view kind_text = dependency_kind_name(key.first);
        if (auto clash = lock_name_clash(lock_, key.second, kind_text))
            refused_.push_back(format_text("{} {}: {}", kind_text, key.second, *clash));
    }

    // A failure about a package, once per package.
    void note_failure(const PackageKey& key, std::string text) {
        if (named_.insert(key).second) failures_.push_back(std::move(text));
    }

    // How to bring a package the update leaves alone up to date: its own
    // install, or, for a dependency of a design package in tovik.lock, that
    // package's install; none when a design package's dependencies cannot
    // be known, which may be this package's.
    std::optional<std::string> install_hint(const PackageKey& key) {
        PackageKey package = key;
        if (!is_design_kind(key.first)) {
            if (!design_dependencies_) design_dependencies_ = design_package_dependencies();
            if (const auto found = design_dependencies_->packages.find(key);
                found != design_dependencies_->packages.end())
                package = found->second;
            else if (!design_dependencies_->all_known)
                return std::nullopt;
        }
        return format_text("{} {}", install_type_word(package.first), package.second);
    }

    static bool is_design_kind(DependencyKind kind) {
        return kind == DependencyKind::design_plugins || kind == DependencyKind::design_soft;
    }

    // What installing each design package of tovik.lock again brings up to
    // date besides the package itself (the dependencies its store manifest
    // declares, resolved as its install resolves them), each with the first
    // such design package. A design package whose store manifest cannot be
    // read is known by the manifest saved in its folder.
    struct DesignDependencies {
        std::map<PackageKey, PackageKey> packages;
        bool all_known = true;  // every design package's manifest could be read
    };

    DesignDependencies design_package_dependencies() const {
        DesignDependencies dependencies;
        StoreManifestSource source;
        for (const auto& record : lock_) {
            const auto kind = parse_dependency_kind(record.type);
            if (!kind || !is_design_kind(*kind)) continue;
            auto manifest = design_package_manifest(source, *kind, record);
            if (!manifest) {
                dependencies.all_known = false;
                continue;
            }
            for (const auto& dependency : resolve_dependencies(*manifest, true, source).packages)
                dependencies.packages.emplace(package_key(dependency), PackageKey{*kind, record.name});
        }
        return dependencies;
    }

    static std::optional<TovikConfig> design_package_manifest(PackageManifestSource& store, DependencyKind kind,
                                                              const PackageLock& record) {
        if (auto text = store.read_manifest_text(package_manifest_location(kind, record.name)))
            if (auto manifest = parse_manifest_json(*text)) return std::move(*manifest);
        const auto folder = installed_base_folder(record.type, record.name);
        if (!folder) return std::nullopt;
        auto text = read_utf8_file(resolve_app_dir() / *folder / tool_files::manifest);
        if (!text) return std::nullopt;
        auto manifest = parse_manifest_json(*text);
        if (!manifest) return std::nullopt;
        return std::move(*manifest);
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
    std::vector<PackageLock> lock_;
    std::vector<std::string> words_;
    std::set<std::string> kinds_;
    JsonValue updates_ = JsonValue::array();
    std::vector<std::string> failures_;
    std::vector<std::string> unmet_;
    std::vector<std::string> refused_;
    std::set<PackageKey> named_;    // the packages among `failures_` and `unmet_`
    // The packages whose kept init jobs or cut-short update the update takes up, with the line that says so.
    std::map<PackageKey, std::string_view> pending_;
    std::optional<DesignDependencies> design_dependencies_;  // see design_package_dependencies
    // tovik.lock's records as they stand at the turn of the package the check comes to, in the update's order.
    std::vector<PackageLock> turn_records_;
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
    CheckRun run(type_filter, online, lock_records_without_missing_files());
    // An unreadable record is one the update warns about and goes on without.
    if (auto pending = read_pending_init()) run.take_pending_init(*pending);

    if (run.includes("app")) run.check_application(*manifest);
    // What the update resolves: the packages it reads, and the versions it finds.
    std::optional<DependencyResolution> resolution;
    KeptManifestSource source;
    std::optional<ScopedWantedPackages> wanted;
    if (online) {
        resolution = resolve_dependencies(*manifest, true, source);
        // As in the update: a package renamed in the store may take over the record of a name no longer wanted.
        wanted.emplace(*manifest, *resolution, [&manifest] {
            StoreManifestSource store;
            return resolve_every_dependency(*manifest, store);
        });
    }
    for (DependencyKind kind : all_dependency_kinds) {
        if (run.includes(dependency_kind_name(kind)))
            run.check_declared(kind, *manifest, resolution ? &*resolution : nullptr);
    }
    if (resolution) {
        run.take_resolution(*resolution);
        run.check_platform_builds(resolution->packages, source.texts());
        run.check_manifests(resolution->packages, source.texts());
    }
    return run.finish();
}

}  // namespace tovik
