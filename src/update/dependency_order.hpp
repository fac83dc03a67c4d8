// Ordering resolved packages so that every package comes after the packages
// it depends on, with the edges that would close a cycle left out.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "manifest/package_type.hpp"
#include "update/declared_dependencies.hpp"

namespace tovik {

// A package is its kind and its name: the same name under two kinds is two packages.
// Ordered by kind, then by name in byte order.
using PackageKey = std::pair<DependencyKind, std::string>;

PackageKey package_key(const DeclaredDependency& dependency);

using ResolvedPackages = std::map<PackageKey, DeclaredDependency>;
// From a package to the packages it depends on, in its dependency-list order.
using DependencyEdges = std::map<PackageKey, std::vector<PackageKey>>;

struct DependencyOrder {
    std::vector<PackageKey> order;
    std::vector<std::string> warnings;  // one per cycle found
};

// Depth-first from each resolved package in key order, children in list
// order; a package is placed once all its children are. An edge to a package
// still being walked closes a cycle: it is skipped and reported once as
// "检测到依赖环，已跳过环上的边并继续: {a -> b -> a}". Keys reached only
// through edges (not resolved) are walked too and may appear in the order.
DependencyOrder order_dependency_graph(const ResolvedPackages& resolved, const DependencyEdges& edges);

}  // namespace tovik
