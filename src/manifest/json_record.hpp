// The reading rules that every JSON record of the package model shares: the
// object form (names compared exactly, unknown members read and dropped, a
// member of the record given twice refused, required members checked in
// declaration order once the object ends) and the array form (the fields in
// declaration order, missing trailing ones defaulted unless required), plus
// the value rules of texts, lists and maps.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/json_input.hpp"

namespace tovik {

// Expected-value names that type errors quote.
namespace json_expected {
inline constexpr std::string_view string = "a string";
inline constexpr std::string_view boolean = "a boolean";
inline constexpr std::string_view sequence = "a sequence";
inline constexpr std::string_view map = "a map";
inline constexpr std::string_view unsigned_integer = "u64";
}  // namespace json_expected

struct RecordField {
    std::string_view name;
    bool required_in_object = false;
    bool required_in_array = false;
};

struct RecordShape {
    std::string_view expected;        // "struct FileChecksum"
    std::string_view array_expected;  // "struct FileChecksum with 4 elements"
    std::span<const RecordField> fields;
};

// Reads one field (by its index in the shape) from `value`.
using FieldReader = std::function<Result<void>(std::size_t field, JsonInput& value)>;

// Reads a record in its object or array form; anything else is an invalid
// type naming `shape.expected`.
Result<void> read_record(JsonInput& input, const RecordShape& shape, const FieldReader& read_field);

// null gives none; otherwise a string.
Result<std::optional<std::string>> read_optional_string(JsonInput& input);
// An array whose elements are read by `read_element`.
template <class T>
Result<std::vector<T>> read_list(JsonInput& input, const std::function<Result<T>(JsonInput&)>& read_element) {
    std::vector<T> list;
    auto r = input.read_array(json_expected::sequence, std::numeric_limits<std::size_t>::max(),
                              [&](std::size_t, JsonInput& element) -> Result<void> {
                                  auto read = read_element(element);
                                  if (!read) return fail(read.error());
                                  list.push_back(std::move(*read));
                                  return {};
                              });
    if (!r) return fail(r.error());
    return list;
}
// An array of strings.
Result<std::vector<std::string>> read_string_list(JsonInput& input);
// An object whose members are read by `read_member`; a repeated key keeps its last value.
template <class V>
Result<std::map<std::string, V>> read_map(JsonInput& input, const std::function<Result<V>(JsonInput&)>& read_member) {
    std::map<std::string, V> map;
    auto r = input.read_object(json_expected::map, [&](const std::string& key, JsonInput& value) -> Result<void> {
        auto member = read_member(value);
        if (!member) return fail(member.error());
        map.insert_or_assign(key, std::move(*member));
        return {};
    });
    if (!r) return fail(r.error());
    return map;
}
// An object whose member values are all strings.
Result<std::map<std::string, std::string>> read_string_map(JsonInput& input);

// Stores a value that was read into its field, or passes the failure on.
template <class T>
Result<void> store_field(T& field, Result<T> read) {
    if (!read) return fail(read.error());
    field = std::move(*read);
    return {};
}

}  // namespace tovik
