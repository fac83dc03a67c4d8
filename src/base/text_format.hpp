// Fills message templates: "{}" takes the next value; "{:#}" writes an Error
// with its whole chain; "{:.N}" a number with N decimals; "{:0W}" / "{:W}" an
// integer padded to width W; "{{" and "}}" are literal braces.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/error.hpp"

namespace tovik {

namespace detail {

struct FormatArg {
    enum class Kind { text, signed_int, unsigned_int, floating, error } kind;
    std::string_view text;
    long long i = 0;
    unsigned long long u = 0;
    double f = 0;
    const Error* err = nullptr;
};

inline FormatArg make_arg(std::string_view s) { return {FormatArg::Kind::text, s}; }
inline FormatArg make_arg(const std::string& s) { return {FormatArg::Kind::text, s}; }
inline FormatArg make_arg(const char* s) { return {FormatArg::Kind::text, s}; }
inline FormatArg make_arg(const Error& e) { return {FormatArg::Kind::error, {}, 0, 0, 0, &e}; }
inline FormatArg make_arg(bool b) { return {FormatArg::Kind::text, b ? "true" : "false"}; }
inline FormatArg make_arg(char c) = delete;
template <std::signed_integral T>
FormatArg make_arg(T v) { return {FormatArg::Kind::signed_int, {}, static_cast<long long>(v)}; }
template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
FormatArg make_arg(T v) { return {FormatArg::Kind::unsigned_int, {}, 0, static_cast<unsigned long long>(v)}; }
template <std::floating_point T>
FormatArg make_arg(T v) { return {FormatArg::Kind::floating, {}, 0, 0, static_cast<double>(v)}; }

std::string format_impl(std::string_view tmpl, const FormatArg* args, size_t count);

// Paths are formatted through their generic string; keep it alive for the call.
struct PathHolder {
    std::string s;
};

}  // namespace detail

template <class... Args>
std::string format_text(std::string_view tmpl, const Args&... args) {
    auto conv = [](const auto& a) -> decltype(auto) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::same_as<A, std::filesystem::path>) return detail::PathHolder{a.string()};
        else return (a);
    };
    auto hold = std::tuple<decltype(conv(args))...>(conv(args)...);
    return std::apply(
        [&](const auto&... held) {
            auto to_arg = [](const auto& h) {
                using H = std::decay_t<decltype(h)>;
                if constexpr (std::same_as<H, detail::PathHolder>) return detail::make_arg(std::string_view(h.s));
                else return detail::make_arg(h);
            };
            if constexpr (sizeof...(held) == 0) {
                return detail::format_impl(tmpl, nullptr, 0);
            } else {
                const detail::FormatArg arr[] = {to_arg(held)...};
                return detail::format_impl(tmpl, arr, sizeof...(held));
            }
        },
        hold);
}

}  // namespace tovik

namespace tovik {

// The texts one after another with `separator` between each two.
std::string join_texts(const std::vector<std::string>& texts, std::string_view separator);

}  // namespace tovik
