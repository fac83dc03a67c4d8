// The check report: the ordered findings of a package check, printed as text
// lines with a summary or handed over as a JSON array.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "manifest/json_value.hpp"

namespace tovik {

// One finding. It passes (ok, !warn), warns (ok, warn) or fails (!ok, !warn).
struct CheckItem {
    std::string name;  // the label
    std::string detail;
    bool ok = false;
    bool warn = false;

    bool operator==(const CheckItem&) const = default;
};

using CheckReport = std::vector<CheckItem>;

void push_check_item(CheckReport& report, std::string name, std::string detail, bool ok);
void push_check_pass(CheckReport& report, std::string name, std::string detail);
void push_check_failure(CheckReport& report, std::string name, std::string detail);
void push_check_warning(CheckReport& report, std::string name, std::string detail);

// "WARN", "PASS" or "FAIL"; a warning takes precedence.
const char* check_status_word(const CheckItem& item);

std::size_t check_failure_count(const CheckReport& report);
std::size_t check_warning_count(const CheckReport& report);

// Writes every item, an empty line and the summary line to standard output.
void print_check_report(const CheckReport& report);
// One object per item: "detail", "label", "ok", "severity".
JsonValue check_items_to_json(const CheckReport& report);

}  // namespace tovik
