/*
 * Judges one declared requirement against the version the store offers. The requirement is tried
 * as a keyword, then as an exact version, then as a range, and the first form that fits decides. A
 * store version that cannot be parsed ends the check without a finding.
 */
#include "update/version_constraint.hpp"

#include "base/text_format.hpp"
#include "manifest/semver.hpp"
#include "manifest/version_requirement.hpp"
#include "update/package_kind_label.hpp"

namespace tovik {

namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the storage of `s`, so it must not outlive the declaration it came
// from.
std::string_view trim_white(std::string_view s) {
    while (!s.empty() && is_white(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_white(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<ConstraintFinding> check_version_constraint(const DeclaredDependency& dependency,
                                                          std::string_view online_version) {
    const std::string_view req = trim_white(dependency.version);
    if (req.empty() || req == "*" || req == "latest") return std::nullopt;
    auto online = parse_semver(online_version);
    if (!online) return std::nullopt;
    const std::string_view label = package_kind_label(dependency.kind);
    const std::string shown = online->text();
    using Severity = ConstraintFinding::Severity;
    // Tried before the range parser, so an exact version is compared by order: a declared 1.4.0
    // gives an error against 1.2.0 in the store and a warning against 1.6.0.
    if (auto exact = parse_semver(req)) {
        if (*exact > *online)
            return ConstraintFinding{Severity::error, format_text("{} {} 声明 {}，线上只有 {}（无法满足声明版本）",
                                                                  label, dependency.name, req, shown)};
        if (*exact < *online)
            return ConstraintFinding{
                Severity::warning, format_text("{} {} 声明 {}，线上为 {}；按线上版本安装（锁文件会记录声明版本）", label,
                                               dependency.name, req, shown)};
        return std::nullopt;
    }
    auto requirement = parse_version_requirement(req);
    if (!requirement)
        return ConstraintFinding{Severity::warning,
                                 format_text("{} {} 的版本声明 '{}' 无法解析，忽略约束", label, dependency.name, req)};
    if (requirement->matches(*online)) return std::nullopt;
    return ConstraintFinding{Severity::error,
                             format_text("{} {} 声明范围 {}，线上版本 {} 不满足", label, dependency.name, req, shown)};
}

}  // namespace tovik
