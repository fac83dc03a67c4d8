// Turning a manifest's declared dependencies into the packages to install:
// every declared package and, transitively, what their store manifests
// declare, with each requirement checked against the store's version, in an
// order in which a package comes after the packages it depends on.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "manifest/tovik_config.hpp"
#include "update/declared_dependencies.hpp"
#include "update/dependency_order.hpp"

namespace tovik {

// One entry of `errors` or `warnings` with the package it is about.
struct PackageFinding {
    PackageKey package;
    std::string text;

    bool operator==(const PackageFinding&) const = default;
};

struct DependencyResolution {
    std::vector<DeclaredDependency> packages;  // in install order
    std::vector<std::string> warnings;         // in the order they arose, cycle reports last
    std::vector<std::string> errors;           // in the order they arose
    bool all_read = true;                      // every package manifest it looked for could be read
    // The errors of declared (not optional) packages whose manifest could not be read.
    std::vector<PackageFinding> unread_declared;
    // The warnings about one package each, in their order (the cycle reports, about several, are not among them).
    std::vector<PackageFinding> package_warnings;
    // The `version` of each package manifest it read: what an update installs.
    std::map<PackageKey, std::string> store_versions;

    bool operator==(const DependencyResolution&) const = default;
};

// Where the resolution reads package manifests: the store (through the text
// read with its retries), or a fixture in tests.
class PackageManifestSource {
public:
    virtual ~PackageManifestSource() = default;
    // The text at a manifest location such as "system/x/tovik.json".
    virtual Result<std::string> read_manifest_text(std::string_view location) = 0;
};

// Reads manifest locations from the store with `read_location_text`.
class StoreManifestSource final : public PackageManifestSource {
public:
    explicit StoreManifestSource(const CancellationToken& token = CancellationToken::none()) : token_(token) {}
    Result<std::string> read_manifest_text(std::string_view location) override;

private:
    const CancellationToken& token_;
};

// Offline: the declared list as it is, nothing read. Online: breadth-first
// over the declared packages and then the packages their manifests declare.
// A package is read once; its own dependencies are followed when it is
// declared, has no lock record of its kind, or its lock version ranks below
// the store's.
// Unmet requirements and unreadable manifests become warnings or errors (an
// error of a package reached only transitively is a warning; an optional
// package is skipped with a warning); the resolution itself never fails and
// prints nothing. Lock records are read from tovik.lock of the current directory.
DependencyResolution resolve_dependencies(const TovikConfig& root, bool online, PackageManifestSource& source);
DependencyResolution resolve_dependencies(const TovikConfig& root, bool online,
                                          const CancellationToken& token = CancellationToken::none());

// Online, every package the declared ones lead to, current or not: what the
// application still depends on.
DependencyResolution resolve_every_dependency(const TovikConfig& root, PackageManifestSource& source);

}  // namespace tovik
