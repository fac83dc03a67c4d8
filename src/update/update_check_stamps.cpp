/*
 * Reads and writes the two times that pace startup updates: a bare number in a file of the current
 * directory, and one member of the application's manifest. The readers fold every failure into an
 * empty result, so a caller cannot tell a missing value from a malformed one. Of the writers, only
 * the manifest's takes the folder lock and reports failure.
 */
#include "update/update_check_stamps.hpp"

#include <charconv>
#include <optional>
#include <system_error>
#include <string>

#include "base/clock.hpp"
#include "base/unicode_text.hpp"
#include "files/text_file.hpp"
#include "manifest/json_value.hpp"
#include "update/folder_run_lock.hpp"

namespace tovik {

std::uint64_t unix_now_or_zero() {
    const std::int64_t now = clock().unix_seconds();
    return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

std::optional<std::uint64_t> parse_update_check_stamp(std::string_view text) {
    // `digits` is a view into this string, which must outlive the parse.
    const std::string trimmed = trim_unicode(text);
    std::string_view digits = trimmed;
    // Only one sign is dropped: "+5" gives 5, while "++5" and a lone "+" give none.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    // 18446744073709551615 still fits; one more is reported as out of range and gives none instead
    // of wrapping to 0.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> read_update_check_stamp() {
    auto text = read_utf8_file(std::filesystem::path(update_check_file_name));
    if (!text) return std::nullopt;
    return parse_update_check_stamp(*text);
}

void write_update_check_stamp() {
    (void)write_file_replacing_unfollowed(std::filesystem::path(update_check_file_name),
                                          std::to_string(unix_now_or_zero()));
}

std::optional<std::uint64_t> read_update_check_after(const std::filesystem::path& manifest_path) {
    auto text = read_utf8_file(manifest_path);
    if (!text) return std::nullopt;
    auto document = parse_json_value(*text);
    if (!document || !document->is_object()) return std::nullopt;
    const auto member = document->find(update_check_after_key);
    if (member == document->end()) return std::nullopt;
    if (member->is_number_unsigned()) return member->get<std::uint64_t>();
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615. A
    // fraction such as 5.0 matches neither test.
    if (member->is_number_integer() && member->get<std::int64_t>() >= 0) return member->get<std::uint64_t>();
    return std::nullopt;
}

Result<void> write_update_check_after(const std::filesystem::path& dir, std::uint64_t value) {
    const std::filesystem::path path = dir / tool_files::manifest;
    // A folder without an application gets no lock file: the read below fails.
    std::optional<FolderRunLock> lock;
    // The link itself is tested, so a dangling one counts as present. `lock` is declared outside
    // this block to stay held from the read through the write; otherwise another run's change in
    // between could be overwritten.
    if (std::error_code ec; std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        auto taken = FolderRunLock::acquire_for_write(dir);
        if (!taken) return fail(std::move(taken.error()));
        lock = std::move(*taken);
    }
    auto text = read_utf8_file(path);
    if (!text) return fail(std::move(text.error()));
    auto document = parse_json_value(*text);
    if (!document) return fail(std::move(document.error()));
    if (!document->is_object()) return fail("tovik.json 不是 JSON 对象");
    (*document)[std::string(update_check_after_key)] = value;
    return write_file_replacing_unfollowed(path, value_to_pretty_json(*document));
}

}  // namespace tovik
