// The rules for a design plugin's skill list `skills.json`, which depends on
// the plugin's AI switch.
#pragma once

#include "manifest/json_value.hpp"

#include "authoring/check_report.hpp"
#include "authoring/plugin_manifest.hpp"

namespace tovik {

void check_plugin_skills(CheckReport& report, UseAiSetting use_ai, const JsonValue& manifest,
                         const ExportedFileMap& exported);

}  // namespace tovik
