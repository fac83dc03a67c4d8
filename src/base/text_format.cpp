/*
 * Expands message templates in one pass from left to right. The scanner copies plain text,
 * resolves doubled braces and hands each placeholder's spec, with the next argument in order, to
 * the renderer. The renderer first turns the value into text and then pads it to the width. A
 * template with an unclosed placeholder or too few arguments throws std::logic_error, while
 * surplus arguments are ignored.
 */
#include "base/text_format.hpp"

#include <cstdio>
#include <stdexcept>

namespace tovik::detail {

namespace {

// Reads the spec in one fixed order: '#', '0', width, then '.' with the precision. For "04" the
// first digit sets the zero flag and the width becomes 4.
std::string render(const FormatArg& a, std::string_view spec) {
    bool alternate = false;
    bool zero = false;
    int width = 0;
    // Stays -1 when the spec has no point, which selects "%g" for floating values; a point without
    // digits means zero decimals.
    int precision = -1;
    size_t i = 0;
    if (i < spec.size() && spec[i] == '#') alternate = true, ++i;
    if (i < spec.size() && spec[i] == '0') zero = true, ++i;
    while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') width = width * 10 + (spec[i++] - '0');
    if (i < spec.size() && spec[i] == '.') {
        ++i;
        precision = 0;
        while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') precision = precision * 10 + (spec[i++] - '0');
    }

    std::string body;
    switch (a.kind) {
        case FormatArg::Kind::text:
            body = std::string(a.text);
            break;
        case FormatArg::Kind::error:
            body = alternate ? a.err->chain() : a.err->outermost();
            break;
        case FormatArg::Kind::signed_int:
            body = std::to_string(a.i);
            break;
        case FormatArg::Kind::unsigned_int:
            body = std::to_string(a.u);
            break;
        case FormatArg::Kind::floating: {
            char buf[64];
            if (precision >= 0) std::snprintf(buf, sizeof buf, "%.*f", precision, a.f);
            else std::snprintf(buf, sizeof buf, "%g", a.f);
            body = buf;
            break;
        }
    }
    // Width counts bytes, not characters, and never shortens a longer text.
    if (static_cast<int>(body.size()) < width) {
        bool numeric = a.kind == FormatArg::Kind::signed_int || a.kind == FormatArg::Kind::unsigned_int ||
                       a.kind == FormatArg::Kind::floating;
        size_t pad = static_cast<size_t>(width) - body.size();
        if (zero && numeric) {
            // Zeros go after a minus sign: -5 with "04" has two bytes, gets two zeros and becomes
            // "-005".
            size_t sign = (!body.empty() && body[0] == '-') ? 1 : 0;
            body.insert(sign, pad, '0');
        } else if (numeric) {
            body.insert(0, pad, ' ');
        } else {
            // Texts and errors are padded on the right, numbers on the left.
            body.append(pad, ' ');
        }
    }
    return body;
}

}  // namespace

std::string format_impl(std::string_view tmpl, const FormatArg* args, size_t count) {
    std::string out;
    out.reserve(tmpl.size() + 16 * count);
    size_t next = 0;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        char c = tmpl[i];
        if (c == '{') {
            if (i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
                out += '{';
                ++i;
                continue;
            }
            size_t close = tmpl.find('}', i);
            if (close == std::string_view::npos) throw std::logic_error("format_text: unclosed placeholder");
            std::string_view spec = tmpl.substr(i + 1, close - i - 1);
            if (!spec.empty() && spec[0] == ':') spec.remove_prefix(1);
            if (next >= count) throw std::logic_error("format_text: too few arguments");
            out += render(args[next++], spec);
            // Moves to the closing brace; the loop's own step then passes it.
            i = close;
        } else if (c == '}') {
            // "}}" gives one brace, and so does a single '}' outside a placeholder.
            if (i + 1 < tmpl.size() && tmpl[i + 1] == '}') ++i;
            out += '}';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace tovik::detail

namespace tovik {

std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += separator;
        out += texts[i];
    }
    return out;
}

}  // namespace tovik
