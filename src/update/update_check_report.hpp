// `update --check`: compares the application and every dependency package
// with tovik.lock and, online, with the store; installs nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "manifest/json_value.hpp"

namespace tovik {

struct UpdateCheckReport {
    // {"check": true, "count": N, "type": [...], "updates": [...]}
    JsonValue report;
    // True exactly when `count` is above 0.
    bool pending = false;
    // Store lookups that failed, each with its whole chain: of the
    // application for another reason than a missing object; then, as the
    // update names them, the declared packages of the checked kinds whose
    // manifest the dependency resolution could not read (read once, with its
    // retries), each package named once here or among the unmet
    // declarations. While any is there the report cannot say that
    // everything is current.
    std::vector<std::string> lookup_failures;
    // Declared packages whose store version the declaration cannot accept,
    // each with the text the update fails with.
    std::vector<std::string> unmet_declarations;
    // Packages the update would refuse, each as the update names its failure
    // ("{kind} {name}: {why}", the application "应用 {name}: {why}"): a name
    // tovik.lock records under another kind, and what the update refuses
    // from the manifest it reads before it downloads anything
    // (`plan_package_update`, `plan_app_release`), judged against tovik.lock
    // as it will stand at that package's turn.
    std::vector<std::string> refused_packages;
};

// Runs the check in the current directory. `type_filter` holds the type words
// of `--type` as given (absent or empty: every kind); `online` false makes no
// store access. It asks only for what the update does: online, a package's
// store version is that of the manifest the update's resolution reads; a
// package only tovik.lock lists, which nothing declared leads to, needs no
// update ("  {kind} {name} 未在 tovik.json 声明，update 不会更新它（tovik install
// {type} {name}）", naming the install of a design package for its
// dependencies, known from its store manifest or the one saved in its
// folder; the line is left out for a package that may be the dependency of a
// design package whose manifests cannot be read), nor does an optional package the resolution skipped; a kept
// init job the update would run, or a cut-short update it would redo, asks
// for one. Fails only when tovik.json cannot be read.
Result<UpdateCheckReport> check_dependency_updates(const std::optional<std::vector<std::string>>& type_filter,
                                                   bool online);

// A type word as a kind text: trimmed, ASCII lower-cased, then "apps" → "app",
// "webs" → "web", "system" → "sys", "models" → "model", "soft" / "design-soft"
// → "design_soft", "plugin" / "plugins" / "design-plugins" → "design_plugins";
// any other word as it then is.
std::string normalize_check_type(std::string_view word);

// The version a packages.json `packages` object gives for `name`: the member
// under that key (a text, or an object's text `version`), else the first
// member, in key order, that is an object whose text `name` equals `name`
// (its text `version`, or none).
std::optional<std::string> index_package_version(const JsonValue& packages, std::string_view name);

}  // namespace tovik
