/*
 * Flattens a manifest's dependency maps into one list, splitting each declared text into
 * requirement and optional mark, and sorts it so that the order does not hang on the maps.
 */
#include "update/declared_dependencies.hpp"

#include <algorithm>

#include "base/unicode_text.hpp"

namespace tovik {

DependencySpec parse_dependency_spec(std::string_view declared) {
    const std::string text = trim_unicode(declared);
    constexpr std::string_view optional_prefix = "optional:";
    const std::string_view t = text;
    // "optional: ^1.2" gives "^1.2". Only one marker is taken off: "optional:?1.0" keeps "?1.0" as
    // its requirement, and a lone "?" gives an empty, optional one.
    if (t.starts_with(optional_prefix)) return {trim_unicode(t.substr(optional_prefix.size())), true};
    if (t.empty()) return {};
    if (t.starts_with('?')) return {trim_unicode(t.substr(1)), true};
    if (t.ends_with('?')) return {trim_unicode(t.substr(0, t.size() - 1)), true};
    return {text, false};
}

std::vector<DeclaredDependency> collect_declared_dependencies(const TovikConfig& manifest) {
    std::vector<DeclaredDependency> out;
    for (const DependencyKind kind : all_dependency_kinds) {
        for (const auto& [name, declared] : dependency_map_of(manifest, kind)) {
            auto parsed = parse_dependency_spec(declared);
            out.push_back({kind, name, std::move(parsed.requirement), parsed.optional});
        }
    }
    std::sort(out.begin(), out.end(), [](const DeclaredDependency& a, const DeclaredDependency& b) {
        // Kinds compare by enumerator value, so reordering `DependencyKind` reorders the result.
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.name < b.name;
    });
    return out;
}

}  // namespace tovik
