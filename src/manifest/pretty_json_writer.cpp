/*
 * Turns a sequence of calls into indented JSON text that is appended straight to the caller's
 * string, with no tree built in between. Values and opening brackets pass through before_value,
 * which either places the comma and line break of a new element or uses up the flag left by key.
 * The counts in frames_ carry the nesting: their number gives the indentation, and the last one
 * tells whether a comma is due. Callers must close what they open and follow each key with one
 * value, since the calls do not check this.
 */
#include "manifest/pretty_json_writer.hpp"

#include <charconv>
#include <cmath>

namespace tovik {

PrettyJsonWriter::PrettyJsonWriter(std::string& out, std::size_t indent_unit, std::size_t depth)
    : out_(out), indent_unit_(indent_unit), base_depth_(depth) {}

// Takes an absolute level: with a unit of 2, level 3 gives a break and six spaces. A unit of 0
// still breaks the line.
void PrettyJsonWriter::new_line(std::size_t level) {
    out_ += '\n';
    out_.append(level * indent_unit_, ' ');
}

// Inside an array every value starts a new element line; after a key the value
// follows the ": " directly.
void PrettyJsonWriter::before_value() {
    // key has already counted this member and placed its comma and line, so doing it again here
    // would split the pair.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A value outside any container stays where the text ends, so its first line gets no
    // indentation even when base_depth_ is above zero.
    if (frames_.empty()) return;
    // The test sees the count before the increment: the first element finds 0 and gets no comma,
    // later ones do.
    if (frames_.back()++ > 0) out_ += ',';
    new_line(depth());
}

void PrettyJsonWriter::key(std::string_view name) {
    // Needs an open object, because back() on an empty vector is undefined.
    if (frames_.back()++ > 0) out_ += ',';
    new_line(depth());
    append_json_string(out_, name);
    out_ += ": ";
    after_key_ = true;
}

void PrettyJsonWriter::begin_object() {
    before_value();
    out_ += '{';
    frames_.push_back(0);
}

void PrettyJsonWriter::close_container(char closing) {
    // The count is read before the pop, and the pop comes before new_line, because depth() follows
    // the size of frames_. That puts the closing character one level further left than the
    // members.
    const std::size_t members = frames_.back();
    frames_.pop_back();
    if (members > 0) new_line(depth());
    out_ += closing;
}

void PrettyJsonWriter::end_object() { close_container('}'); }

void PrettyJsonWriter::begin_array() {
    before_value();
    out_ += '[';
    frames_.push_back(0);
}

void PrettyJsonWriter::end_array() { close_container(']'); }

void PrettyJsonWriter::null_value() {
    before_value();
    out_ += "null";
}

void PrettyJsonWriter::bool_value(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void PrettyJsonWriter::unsigned_value(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void PrettyJsonWriter::signed_value(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void PrettyJsonWriter::float_value(double value) {
    before_value();
    out_ += format_json_float(value);
}

void PrettyJsonWriter::string_value(std::string_view value) {
    before_value();
    append_json_string(out_, value);
}

void PrettyJsonWriter::optional_string_value(const std::optional<std::string>& value) {
    if (value) string_value(*value);
    else null_value();
}

// Recurses once per nesting level. Signed and unsigned integers go separate ways so that values
// above the signed 64-bit maximum keep their digits; a type without its own case is written as
// null.
void PrettyJsonWriter::value(const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::value_t::boolean: bool_value(value.get<bool>()); return;
        case JsonValue::value_t::number_unsigned: unsigned_value(value.get<std::uint64_t>()); return;
        case JsonValue::value_t::number_integer: signed_value(value.get<std::int64_t>()); return;
        case JsonValue::value_t::number_float: float_value(value.get<double>()); return;
        case JsonValue::value_t::string: string_value(value.get_ref<const std::string&>()); return;
        case JsonValue::value_t::array:
            begin_array();
            // The parameter hides the method of the same name, hence this->.
            for (const auto& element : value) this->value(element);
            end_array();
            return;
        case JsonValue::value_t::object:
            begin_object();
            for (const auto& [name, member] : value.get_ref<const JsonValue::object_t&>()) {
                key(name);
                this->value(member);
            }
            end_object();
            return;
        default: null_value(); return;
    }
}

void write_string_array(PrettyJsonWriter& writer, const std::vector<std::string>& texts) {
    writer.begin_array();
    for (const auto& text : texts) writer.string_value(text);
    writer.end_array();
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the control test
        // below and index hex out of range.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// Lays out the sign, digits and exponent of the scientific form anew: 1234.5 arrives as
// 1.2345e+03, giving digits 12345, exponent 3 and point 4.
std::string format_json_float(double value) {
    if (!std::isfinite(value)) return "null";
    // The shortest digits that read back to the same value, as d.ddde±x.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc()) return "null";
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e_at = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e_at);
    std::string out;
    // The sign comes off first so that digits holds digits alone; negative zero keeps its sign and
    // ends as "-0.0".
    if (!mantissa.empty() && mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(e_at + 1);
    // from_chars accepts a minus but no plus; with the plus left in, exponent would stay 0.
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const auto count = static_cast<int>(digits.size());
    if (exponent >= -5 && exponent <= 15) {
        // Plain notation; a whole number keeps ".0" so that it reads back as a float.
        const int point = exponent + 1;
        // For 0.00012 the digits are 12 and point is -3, so three zeros go between "0." and the
        // digits.
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= count) {
            // For 1500 the digits are 15 and point is 4, so two zeros fill up to the point.
            out += digits;
            out.append(static_cast<std::size_t>(point - count), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(point));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(point));
        }
        return out;
    }
    out += digits.front();
    if (count > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    // to_string drops the padding and the plus sign: e-07 becomes e-7.
    out += std::to_string(exponent);
    return out;
}

}  // namespace tovik
