// The chained failure value of the layers below the commands.
//
// An Error holds context texts, outermost first, and a set of tags that callers
// can search at any depth (a retryable download failure, a store failure kind).
// Rendering: `outermost()` is the "{}" form, `chain()` the "{:#}" form (all
// links joined by ": ").
#pragma once

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tovik {

// Well-known tags. Tags are plain texts so that every layer can add its own.
namespace tags {
inline constexpr std::string_view retryable = "retryable";
inline constexpr std::string_view io = "io";
inline constexpr std::string_view cancelled = "cancelled";
}  // namespace tags

class Error {
public:
    Error() = default;
    explicit Error(std::string message) { links_.push_back(std::move(message)); }

    // A failed operating-system call: the system's text plus " (os error N)".
    static Error from_errno(int errnum);
    static Error from_error_code(const std::error_code& ec);

    // Adds an outer context text in front of the chain.
    Error& context(std::string outer) & {
        links_.insert(links_.begin(), std::move(outer));
        return *this;
    }
    Error&& context(std::string outer) && {
        links_.insert(links_.begin(), std::move(outer));
        return std::move(*this);
    }

    Error& tag(std::string_view t) &;
    Error&& tag(std::string_view t) && { tag(t); return std::move(*this); }
    bool has_tag(std::string_view t) const;
    const std::vector<std::string>& tag_list() const { return tags_; }

    // An integer attached to the failure, e.g. an OS error number or an HTTP status.
    Error& set_detail(std::string_view key, long long value) &;
    Error&& set_detail(std::string_view key, long long value) && { set_detail(key, value); return std::move(*this); }
    std::optional<long long> detail(std::string_view key) const;

    // "{}": the outermost text; "{:#}": the whole chain joined by ": ".
    const std::string& outermost() const;
    std::string chain() const;
    const std::vector<std::string>& links() const { return links_; }

private:
    std::vector<std::string> links_;
    std::vector<std::string> tags_;
    std::vector<std::pair<std::string, long long>> details_;
};

template <class T = void>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail("...")`.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// Adds a context text to a failed result, passes success through.
template <class T>
Result<T> with_context(Result<T> r, std::string outer) {
    if (!r) r.error().context(std::move(outer));
    return r;
}

}  // namespace tovik
