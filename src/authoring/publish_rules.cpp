#include "authoring/publish_rules.hpp"

#include "base/text_format.hpp"
#include "fetch/export_target.hpp"
#include "manifest/export_paths.hpp"
#include "manifest/init_script_export.hpp"
#include "manifest/path_validation.hpp"
#include "manifest/semver.hpp"

namespace tovik {

Result<void> check_publishable_version(std::string_view version) {
    if (auto parsed = parse_semver(version); !parsed)
        return fail(std::move(parsed.error()).context(format_text("version 不是合法的 semver 版本号: {}", version)));
    return {};
}

bool is_refused_export_file(std::string_view file) {
    if (!file.empty() && (file.front() == '/' || file.front() == '\\')) return true;
    std::size_t start = 0;
    while (start <= file.size()) {
        std::size_t end = file.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = file.size();
        if (file.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

Result<void> check_export_file(PackageType type, std::string_view file) {
    if (is_refused_export_file(file)) return fail(format_text("不支持的导出路径: {}", file));
    const bool plain_names_only =
        type == PackageType::model || type == PackageType::design_plugins || type == PackageType::design_soft;
    if (plain_names_only) {
        if (auto plain = require_plain_export_file_name(file); !plain) return plain;
    }
    if (auto target = sanitize_export_target_path(file); !target) return fail(std::move(target.error()));
    return {};
}

bool SeenExportTargets::first_use(std::string_view file) {
    const auto target = sanitize_export_target_path(file);
    return !target || targets_.insert(target->generic_string()).second;
}

std::string repeated_export_target_text(std::string_view file) { return format_text("导出目标重复: {}", file); }

std::map<std::string, std::string> refused_export_targets(PackageType type, const ExportsMap& exports) {
    std::map<std::string, std::string> refused;
    SeenExportTargets seen;
    for (const auto& [key, entry] : exports) {
        if (auto file = check_export_file(type, entry.file); !file) refused.emplace(key, file.error().chain());
        else if (!seen.first_use(entry.file)) refused.emplace(key, repeated_export_target_text(entry.file));
    }
    return refused;
}

std::vector<InitScriptDelivery> init_script_deliveries(const std::vector<std::string>& init,
                                                       const ExportsMap& exports) {
    std::vector<InitScriptDelivery> deliveries;
    for (const std::string& entry : init) {
        InitScriptDelivery delivery{entry, nullptr, {}};
        if (auto normalised = normalize_relative_path(entry); !normalised) {
            delivery.problem = normalised.error().chain();
        } else {
            delivery.export_entry = init_script_export(*normalised, final_path_component(*normalised), exports,
                                                       InitScriptExports::any);
            if (!delivery.export_entry) delivery.problem = "不在导出文件中，请导出它（exports / platform-exports）";
        }
        deliveries.push_back(std::move(delivery));
    }
    return deliveries;
}

std::string undelivered_init_script_text(const InitScriptDelivery& delivery) {
    return format_text("init 脚本 {}: {}", delivery.entry, delivery.problem);
}

}  // namespace tovik
