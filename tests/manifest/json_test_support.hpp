// Helpers for the JSON reader tests: what a failure must say and where.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "manifest/json_error.hpp"
#include "base/error.hpp"

namespace tovik::testing {

inline const char* kind_name(JsonErrorKind kind) {
    switch (kind) {
        case JsonErrorKind::eof: return "eof";
        case JsonErrorKind::syntax: return "syntax";
        case JsonErrorKind::invalid_type: return "invalid_type";
        case JsonErrorKind::invalid_value: return "invalid_value";
        case JsonErrorKind::invalid_length: return "invalid_length";
        case JsonErrorKind::missing_field: return "missing_field";
        case JsonErrorKind::duplicate_field: return "duplicate_field";
        case JsonErrorKind::trailing_characters: return "trailing_characters";
        case JsonErrorKind::unmatched_variant: return "unmatched_variant";
    }
    return "?";
}

// Expects a failure of `kind` whose text holds `fragment` (such as "`name`" or
// "struct TovikConfig"), with a line and column when `positioned`.
template <class T>
void expect_json_failure(const Result<T>& result, JsonErrorKind kind, std::string_view fragment, bool positioned) {
    ASSERT_FALSE(result.has_value()) << "expected a " << kind_name(kind) << " failure";
    const Error& error = result.error();
    const auto found = json_error_kind(error);
    ASSERT_TRUE(found.has_value()) << error.chain();
    EXPECT_STREQ(kind_name(*found), kind_name(kind)) << error.chain();
    EXPECT_NE(error.chain().find(fragment), std::string::npos) << error.chain() << " lacks " << fragment;
    EXPECT_EQ(json_error_line(error).has_value(), positioned) << error.chain();
    EXPECT_EQ(json_error_column(error).has_value(), positioned) << error.chain();
    if (positioned) {
        EXPECT_NE(error.chain().find(" at line "), std::string::npos) << error.chain();
    }
}

}  // namespace tovik::testing
