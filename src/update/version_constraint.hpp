// Whether the version a package has in the store meets the requirement that
// declared it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "update/declared_dependencies.hpp"

namespace tovik {

struct ConstraintFinding {
    enum class Severity { warning, error };
    Severity severity;
    std::string text;

    bool operator==(const ConstraintFinding&) const = default;
};

// The first rule that applies decides (the requirement is trimmed first):
//   "", "*" or "latest"                          nothing
//   the store's version is no semantic version    nothing
//   an exact version above the store's            error   "{label} {name} 声明 {req}，线上只有 {online}（无法满足声明版本）"
//   an exact version below the store's            warning "{label} {name} 声明 {req}，线上为 {online}；按线上版本安装（锁文件会记录声明版本）"
//   the same exact version                        nothing
//   a requirement that does not parse            warning "{label} {name} 的版本声明 '{req}' 无法解析，忽略约束"
//   a requirement the store's version meets       nothing
//   otherwise                                     error   "{label} {name} 声明范围 {req}，线上版本 {online} 不满足"
std::optional<ConstraintFinding> check_version_constraint(const DeclaredDependency& dependency,
                                                          std::string_view online_version);

}  // namespace tovik
