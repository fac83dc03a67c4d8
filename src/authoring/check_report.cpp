/*
 * Builds, counts and renders the findings of a package check. The push functions set the ok and
 * warn flags, and the counters, the text form and the JSON form all derive their results from
 * those two flags. Items keep the order in which they were pushed.
 */
#include "authoring/check_report.hpp"

#include <algorithm>

#include "base/console.hpp"
#include "base/text_format.hpp"

namespace tovik {

void push_check_item(CheckReport& report, std::string name, std::string detail, bool ok) {
    report.push_back(CheckItem{std::move(name), std::move(detail), ok, false});
}

void push_check_pass(CheckReport& report, std::string name, std::string detail) {
    push_check_item(report, std::move(name), std::move(detail), true);
}

void push_check_failure(CheckReport& report, std::string name, std::string detail) {
    push_check_item(report, std::move(name), std::move(detail), false);
}

void push_check_warning(CheckReport& report, std::string name, std::string detail) {
    // ok stays true, so a warning is left out of the failure count and does not fail the check.
    report.push_back(CheckItem{std::move(name), std::move(detail), true, true});
}

const char* check_status_word(const CheckItem& item) {
    if (item.warn) return "WARN";
    return item.ok ? "PASS" : "FAIL";
}

std::size_t check_failure_count(const CheckReport& report) {
    return static_cast<std::size_t>(std::count_if(report.begin(), report.end(), [](const CheckItem& i) { return !i.ok; }));
}

std::size_t check_warning_count(const CheckReport& report) {
    return static_cast<std::size_t>(std::count_if(report.begin(), report.end(), [](const CheckItem& i) { return i.warn; }));
}

void print_check_report(const CheckReport& report) {
    std::string text;
    for (const CheckItem& item : report) {
        // An item without detail gets the shorter format, which avoids two trailing spaces.
        text += item.detail.empty() ? format_text("{} {}\n", check_status_word(item), item.name)
                                    : format_text("{} {}  {}\n", check_status_word(item), item.name, item.detail);
    }
    text += '\n';
    const std::size_t failures = check_failure_count(report);
    const std::size_t warnings = check_warning_count(report);
    // Failures decide the first word and warnings only add a count: 0 failures with 2 warnings
    // still begins with OK.
    if (failures > 0 && warnings > 0) text += format_text("FAILED: {} 项，{} 条警告\n", failures, warnings);
    else if (failures > 0) text += format_text("FAILED: {} 项\n", failures);
    else if (warnings > 0) text += format_text("OK: 包结构检查通过（{} 条警告）\n", warnings);
    else text += "OK: 包结构检查通过\n";
    // The text is collected first and written in a single call.
    console().write_out(text);
}

JsonValue check_items_to_json(const CheckReport& report) {
    // Created as an array, so that an empty report gives [] as well.
    JsonValue items = JsonValue::array();
    for (const CheckItem& item : report) {
        // A warning has ok true and severity "warning", so readers that look only at ok see it as
        // passed.
        items.push_back(JsonValue{
            {"label", item.name},
            {"detail", item.detail},
            {"ok", item.ok},
            {"severity", item.warn ? "warning" : item.ok ? "pass" : "error"},
        });
    }
    return items;
}

}  // namespace tovik
