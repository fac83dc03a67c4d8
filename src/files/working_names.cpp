/*
 * Builds names and parses them back as text alone: a recogniser judges the spelling of a name, not
 * what entry stands on disk under it. Each builder sets the text of `run_tag` among fixed pieces;
 * the recognisers cut those pieces off and leave the remainder to `run_id`, the one place that
 * decides what a run's id looks like. The only shared state is the atomic `current_tag`, filled on
 * demand, so the builders need no set-up call and may run on several threads. A name that fails a
 * check gives nothing or false, not an error.
 */
#include "files/working_names.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>

#include "base/os_random.hpp"
#include "base/text_format.hpp"

namespace tovik::working_names {

namespace {

constexpr std::string_view sibling_infix = ".tovik-tmp-";
constexpr std::string_view chunk_prefix = "tovik-large-";
constexpr std::string_view upload_prefix = "tovik-upload-";
constexpr std::string_view upload_suffix = ".tmp";
constexpr std::string_view download_folder_prefix = ".tovik-s3-";
constexpr std::string_view setup_download_prefix = ".tovik-download.";
constexpr std::string_view download_infix = ".download.";
constexpr std::string_view command_link_prefix = ".tovik-link.";
// Only recognised, as no builder here uses it. It is also the start of `sibling_infix`, so
// `is_old_staging_file` has to tell the two apart by what follows.
constexpr std::string_view old_staging_infix = ".tovik-";
constexpr std::size_t tag_digits = 8;
constexpr std::size_t digest_digits = 64;

// The process id in the high half, the drawn digits in the low half.
std::atomic<std::uint64_t> current_tag{0};

std::uint32_t draw_tag_digits() {
    std::array<std::uint8_t, 4> bytes{};
    fill_unrepeated(bytes);
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The emptiness test matters because `std::ranges::all_of` is true for an empty range: without it
// a name ending in a bare dash would pass as numbered.
bool all_of(std::string_view text, auto test) { return !text.empty() && std::ranges::all_of(text, test); }

bool is_decimal(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_decimal(c) || (c >= 'a' && c <= 'f'); }
bool is_any_hex(char c) { return is_lower_hex(c) || (c >= 'A' && c <= 'F'); }

struct RunId {
    std::uint32_t pid;
    NameForm form;
};

// `text` is exactly "{pid}" or "{pid}-{8 lower-case hex digits}".
std::optional<RunId> run_id(std::string_view text) {
    std::uint32_t pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // An id too large for 32 bits sets `ec` and is refused rather than cut short.
    if (ec != std::errc() || end == text.data() || pid == 0) return std::nullopt;
    const std::string_view rest = text.substr(static_cast<std::size_t>(end - text.data()));
    if (rest.empty()) return RunId{pid, NameForm::bare_pid};
    // "42-0a1b2c3d" is tagged with pid 42; "42-0A1B2C3D" and "42-0a1b" are refused, since a tag is
    // written in lower case at full width.
    if (rest.size() == 1 + tag_digits && rest.front() == '-' && all_of(rest.substr(1), is_lower_hex))
        return RunId{pid, NameForm::tagged};
    return std::nullopt;
}

// `text` is "{run id}-{last}" with `last` passing `test`; the run id.
std::optional<RunId> run_id_before_last(std::string_view text, auto test) {
    // Split at the last dash, because a tagged id holds one itself: "42-0a1b2c3d-7" gives
    // "42-0a1b2c3d" and "7", while "42-7" gives the bare id "42".
    const auto dash = text.rfind('-');
    if (dash == std::string_view::npos || !test(text.substr(dash + 1))) return std::nullopt;
    return run_id(text.substr(0, dash));
}

// `name` is "{prefix}{middle}{suffix}"; the middle.
std::optional<std::string_view> between(std::string_view name, std::string_view prefix, std::string_view suffix = {}) {
    // The length test refuses an empty middle, and also keeps prefix and suffix from overlapping,
    // so the subtraction below cannot wrap.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// `name` is ".{file}{infix}{rest}" with a file name before the infix; the rest.
std::optional<std::string_view> after_hidden_file_name(std::string_view name, std::string_view infix) {
    if (!name.starts_with('.')) return std::nullopt;
    // The last infix counts, since the file's own name may contain the same text. In
    // ".a.tovik-tmp-42-7" it is found at 2, the smallest position that leaves a name after the
    // dot.
    const auto at = name.rfind(infix);
    if (at == std::string_view::npos || at < 2) return std::nullopt;
    return name.substr(at + infix.size());
}

std::optional<HeldName> held(WorkingEntryKind kind, std::optional<RunId> id) {
    if (!id) return std::nullopt;
    return HeldName{kind, id->pid, id->form};
}

bool is_number(std::string_view text) { return all_of(text, is_decimal); }
bool is_digest(std::string_view text) { return text.size() == digest_digits && all_of(text, is_any_hex); }

}  // namespace

std::string run_tag() {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    std::uint64_t tag = current_tag.load();
    // The high half tells whose digits are stored. The initial 0 matches no process, and a forked
    // child finds its parent's id there, so both draw.
    if (tag >> 32 != pid) {
        const std::uint64_t drawn = static_cast<std::uint64_t>(pid) << 32 | draw_tag_digits();
        // Another thread may have drawn first: its digits hold for the process.
        tag = current_tag.compare_exchange_strong(tag, drawn) || tag >> 32 != pid ? drawn : tag;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string digits(tag_digits, '0');
    // Fills from the right, one hex digit per 4 bits, and so reads just the low 32 bits; leading
    // zeros stay, as `run_id` needs all eight digits.
    for (std::size_t i = 0; i < tag_digits; ++i) digits[tag_digits - 1 - i] = hex[(tag >> (4 * i)) & 0xf];
    return format_text("{}-{}", pid, digits);
}

// The tag is the same throughout a process, so `n` must differ between siblings of one file that
// exist at the same time.
std::string document_sibling(std::string_view file_name, std::uint64_t n) {
    return format_text(".{}{}{}-{}", file_name, sibling_infix, run_tag(), n);
}

// `temp_folder_name` recognises the folder only if `digest` is 64 hex digits.
std::string chunk_folder(std::string_view digest) { return format_text("{}{}-{}", chunk_prefix, run_tag(), digest); }

std::string upload_file(std::uint64_t n) {
    return format_text("{}{}-{}{}", upload_prefix, run_tag(), n, upload_suffix);
}

std::string program_download_folder() { return format_text("{}{}", download_folder_prefix, run_tag()); }

std::string setup_download() { return format_text("{}{}", setup_download_prefix, run_tag()); }

std::string self_update_download(std::string_view program) {
    return self_update_download_prefix(program) + run_tag();
}

std::string self_update_download_prefix(std::string_view program) { return format_text(".{}{}", program, download_infix); }

std::string command_link_folder() { return format_text("{}{}", command_link_prefix, run_tag()); }

std::optional<HeldName> temp_folder_name(std::string_view name) {
    if (auto middle = between(name, chunk_prefix))
        return held(WorkingEntryKind::folder, run_id_before_last(*middle, is_digest));
    if (auto middle = between(name, upload_prefix, upload_suffix))
        return held(WorkingEntryKind::file, run_id_before_last(*middle, is_number));
    return std::nullopt;
}

std::optional<HeldName> program_folder_name(std::string_view name, std::span<const std::string_view> programs) {
    if (auto id = between(name, download_folder_prefix)) return held(WorkingEntryKind::folder, run_id(*id));
    if (auto id = between(name, setup_download_prefix)) return held(WorkingEntryKind::file, run_id(*id));
    const auto at = name.rfind(download_infix);
    if (!name.starts_with('.') || at == std::string_view::npos || at <= 1) return std::nullopt;
    // For ".prog.download.42" the infix is at 5, so the four characters from 1, "prog", must be
    // among `programs`.
    if (std::ranges::find(programs, name.substr(1, at - 1)) == programs.end()) return std::nullopt;
    return held(WorkingEntryKind::file, run_id(name.substr(at + download_infix.size())));
}

std::optional<HeldName> user_program_folder_name(std::string_view name) {
    if (auto id = between(name, command_link_prefix)) return held(WorkingEntryKind::folder, run_id(*id));
    return std::nullopt;
}

bool is_document_sibling(std::string_view name) {
    const auto rest = after_hidden_file_name(name, sibling_infix);
    return rest && run_id_before_last(*rest, is_number);
}

bool is_old_staging_file(std::string_view name) {
    const auto rest = after_hidden_file_name(name, old_staging_infix);
    if (!rest) return false;
    const auto id = run_id(*rest);
    // A tagged id is refused here. A document sibling fails earlier: ".a.tovik-tmp-42-7" leaves
    // "tmp-42-7", which does not start with a number.
    return id && id->form == NameForm::bare_pid;
}

}  // namespace tovik::working_names
