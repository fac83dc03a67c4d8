/*
 * Tells the tool's own file names from others, by whole-name match or by the marks of a staging
 * name. Both tests fold the case first.
 */
#include "manifest/tool_files.hpp"

#include <algorithm>
#include <string>

#include "base/unicode_text.hpp"
#include "files/working_names.hpp"

namespace tovik::tool_files {

bool is_tool_file_name(std::string_view name) {
    const std::string lower = fold_case_simple(name);
    // Only the given name is folded, so the list's entries must be lower case.
    for (const std::string_view file : all)
        if (lower == file) return true;
    return false;
}

bool is_tool_working_name(std::string_view name) {
    const std::string lower = fold_case_simple(name);
    const auto holds = [&lower](std::string_view part) { return lower.find(part) != std::string::npos; };
    // The leading dot is required: ".a.tmp-1" counts, "a.tmp-1" does not.
    const bool staged = lower.starts_with('.') && (holds(".tovik-") || holds(".tmp-"));
    // Self-update's staging name beside the tool's program.
    const bool fetched_program = std::ranges::any_of(program_names, [&lower](std::string_view program) {
        return lower.starts_with(working_names::self_update_download_prefix(program));
    });
    return staged || fetched_program || lower.ends_with(".part") || lower.ends_with(".part.etag") ||
           lower.ends_with(".tovik-new");
}

}  // namespace tovik::tool_files
