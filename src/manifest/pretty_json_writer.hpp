// Streams JSON in the pretty document form into a text buffer: each member or
// element on its own line, indented one unit deeper than its container, the
// closing brace or bracket back at the container's level, empty containers as
// "{}" and "[]", ": " after keys, no final line break.
//
// Commas and line breaks are placed by the writer: callers only say what comes
// next (a key, a value, the start or end of a container).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/json_value.hpp"

namespace tovik {

class PrettyJsonWriter {
public:
    // Writes into `out` (appending), with `indent_unit` spaces per level,
    // starting at `depth` levels of indentation.
    explicit PrettyJsonWriter(std::string& out, std::size_t indent_unit = 2, std::size_t depth = 0);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next object member; its value follows with one of the
    // value calls or a begin_object/begin_array.
    void key(std::string_view name);

    void null_value();
    void bool_value(bool value);
    void unsigned_value(std::uint64_t value);
    void signed_value(std::int64_t value);
    void float_value(double value);
    void string_value(std::string_view value);
    void optional_string_value(const std::optional<std::string>& value);
    // Writes a whole generic value, objects in key order.
    void value(const JsonValue& value);

    // The indentation level where the next member or element goes.
    std::size_t depth() const { return base_depth_ + frames_.size(); }

private:
    void before_value();
    void new_line(std::size_t level);
    void close_container(char closing);

    std::string& out_;
    std::size_t indent_unit_;
    std::size_t base_depth_;
    // One entry per open container: how many members or elements it has so far.
    std::vector<std::size_t> frames_;
    bool after_key_ = false;
};

// An array of strings, in list order.
void write_string_array(PrettyJsonWriter& writer, const std::vector<std::string>& texts);

// An object holding the members of `map` in its order, each value written by
// `write_value(writer, value)`.
template <class Map, class WriteValue>
void write_object_members(PrettyJsonWriter& writer, const Map& map, WriteValue&& write_value) {
    writer.begin_object();
    for (const auto& [name, member] : map) {
        writer.key(name);
        write_value(writer, member);
    }
    writer.end_object();
}

// Appends `text` as a JSON string: quotation marks around it, the two-character
// escapes for '"', '\\', backspace, tab, line feed, form feed and carriage
// return, "\u00xx" (lower-case hex) for the other control characters, every
// other character unchanged.
void append_json_string(std::string& out, std::string_view text);

// The shortest decimal form of a finite double that reads back to the same
// value: plain notation for magnitudes from 1e-5 up to below 1e16, with ".0"
// after a whole number ("100.0", "-0.0", "0.00001"), exponent notation
// otherwise ("1e16", "1.5e-7"); "null" when the value is infinite or not a number.
std::string format_json_float(double value);

}  // namespace tovik
