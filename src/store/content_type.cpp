/*
 * Maps a store key to a Content-Type in three steps: last_component cuts the key down to its final
 * name, content_type_for_key takes the text after that name's last dot and lowers it, and a linear
 * search of content_types looks for an exact match. The result views string literals, so it stays
 * valid after the key is gone.
 */
#include "store/content_type.hpp"

#include <utility>

#include "base/unicode_text.hpp"

namespace tovik {

namespace {

// Extensions stand without the dot and in lower case, because the lookup compares them exactly.
constexpr std::pair<std::string_view, std::string_view> content_types[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The last component of the key, passing over trailing separators and "."
// components; empty when there is none.
std::string_view last_component(std::string_view key) {
    while (!key.empty()) {
        while (!key.empty() && is_separator(key.back())) key.remove_suffix(1);
        size_t start = key.size();
        while (start > 0 && !is_separator(key[start - 1])) --start;
        std::string_view component = key.substr(start);
        // A trailing "." is dropped and the search goes on: "a/b.css/." yields "b.css", while
        // "///" yields an empty name.
        if (component != ".") return component;
        key.remove_suffix(component.size());
    }
    return {};
}

}  // namespace

std::optional<std::string_view> content_type_for_key(std::string_view key) {
    std::string_view name = last_component(key);
    if (name.empty() || name == "..") return std::nullopt;
    size_t dot = name.rfind('.');
    // A dot in first place begins a name, not an extension, so ".html" gives nothing. "a.tar.GZ"
    // is judged by "gz" alone.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string extension = to_lower_ascii(name.substr(dot + 1));
    if (extension.empty()) return std::nullopt;
    for (const auto& [known, type] : content_types)
        if (known == extension) return type;
    return std::nullopt;
}

}  // namespace tovik
