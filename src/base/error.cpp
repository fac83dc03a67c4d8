/*
 * Turns operating-system failures into errors and keeps tags and details as small lists that are
 * searched from the front. Codes from the system end up with the io tag, whichever function builds
 * them. Adding a tag or detail looks for it first, so neither function here creates a second entry
 * for the same key.
 */
#include "base/error.hpp"

#include <algorithm>
#include <cstring>

namespace tovik {

namespace {
std::string trim_right(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
    return s;
}
}  // namespace

Error Error::from_errno(int errnum) {
    Error e(trim_right(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")");
    e.tag(tags::io);
    e.set_detail("os_error", errnum);
    return e;
}

Error Error::from_error_code(const std::error_code& ec) {
    // Both categories carry errno values on Linux, so the number is kept as a detail; other
    // categories keep only their message.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) return from_errno(ec.value());
    Error e(trim_right(ec.message()));
    e.tag(tags::io);
    return e;
}

Error& Error::tag(std::string_view t) & {
    if (!has_tag(t)) tags_.emplace_back(t);
    return *this;
}

bool Error::has_tag(std::string_view t) const {
    return std::find(tags_.begin(), tags_.end(), t) != tags_.end();
}

Error& Error::set_detail(std::string_view key, long long value) & {
    for (auto& [k, v] : details_) {
        if (k == key) {
            v = value;
            return *this;
        }
    }
    details_.emplace_back(std::string(key), value);
    return *this;
}

std::optional<long long> Error::detail(std::string_view key) const {
    for (const auto& [k, v] : details_)
        if (k == key) return v;
    return std::nullopt;
}

const std::string& Error::outermost() const {
    // Static because the function returns a reference, which must outlive the call even when there
    // are no links.
    static const std::string empty;
    return links_.empty() ? empty : links_.front();
}

std::string Error::chain() const {
    std::string out;
    for (size_t i = 0; i < links_.size(); ++i) {
        if (i) out += ": ";
        out += links_[i];
    }
    return out;
}

}  // namespace tovik
