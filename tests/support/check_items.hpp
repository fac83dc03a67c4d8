// Building and printing expected check items in tests.
#pragma once

#include <ostream>
#include <string>

#include "authoring/check_report.hpp"

namespace tovik {

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// CheckItem, outside `test_support`.
inline void PrintTo(const CheckItem& item, std::ostream* os) {
    *os << "{" << check_status_word(item) << " \"" << item.name << "\" \"" << item.detail << "\"}";
}

namespace test_support {
// Only the two trailing flags differ between these helpers. A warning has both set, so it shares
// its first flag with a pass.
inline CheckItem passed(std::string name, std::string detail = "") { return {std::move(name), std::move(detail), true, false}; }
inline CheckItem failed(std::string name, std::string detail = "") { return {std::move(name), std::move(detail), false, false}; }
inline CheckItem warned(std::string name, std::string detail = "") { return {std::move(name), std::move(detail), true, true}; }
}  // namespace test_support

}  // namespace tovik
