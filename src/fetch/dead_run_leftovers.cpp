#include "fetch/dead_run_leftovers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/held_working_entry.hpp"
#include "platform/process_control.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

// The process id at the start of `text` (decimal digits) and what follows it.
std::optional<std::pair<std::uint32_t, std::string_view>> leading_pid(std::string_view text) {
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end == text.data() || pid == 0) return std::nullopt;
    return std::pair{pid, text.substr(static_cast<std::size_t>(end - text.data()))};
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// `name` is "{prefix}{pid}{suffix}"; gives the process id.
std::optional<std::uint32_t> pid_in_name(std::string_view name, std::string_view prefix, std::string_view suffix = {}) {
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    const auto pid = leading_pid(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    if (!pid || !pid->second.empty()) return std::nullopt;
    return pid->first;
}

// A working name that runs hold locked: the kind of entry it names and the
// id of the process that made it.
struct HeldName {
    WorkingEntryKind kind;
    std::uint32_t pid;
};

// The held working names of the temporary folder: chunk folders
// "tovik-large-{pid}-{digest}" and upload files "tovik-upload-{pid}-{n}.tmp".
std::optional<HeldName> held_temp_name(std::string_view name) {
    if (name.starts_with("tovik-large-")) {
        auto pid = leading_pid(name.substr(12));
        if (pid && pid->second.starts_with('-') && is_hex_digest(pid->second.substr(1)))
            return HeldName{WorkingEntryKind::folder, pid->first};
    }
    if (name.starts_with("tovik-upload-") && name.ends_with(".tmp")) {
        auto pid = leading_pid(name.substr(13, name.size() - 13 - 4));
        if (pid && pid->second.size() > 1 && pid->second.front() == '-' && all_digits(pid->second.substr(1)))
            return HeldName{WorkingEntryKind::file, pid->first};
    }
    return std::nullopt;
}

// The held working names of self-update and setup beside the tool's program:
// the download folder ".tovik-s3-{pid}", setup's fetched program
// ".tovik-download.{pid}" and self-update's ".{program}.download.{pid}",
// {program} being the file name of the program it replaces.
std::optional<HeldName> held_program_name(std::string_view name, std::span<const std::string_view> programs) {
    if (auto pid = pid_in_name(name, ".tovik-s3-")) return HeldName{WorkingEntryKind::folder, *pid};
    if (auto pid = pid_in_name(name, ".tovik-download.")) return HeldName{WorkingEntryKind::file, *pid};
    if (!name.starts_with('.')) return std::nullopt;
    const auto at = name.rfind(".download.");
    if (at == std::string_view::npos || at <= 1) return std::nullopt;
    if (std::ranges::find(programs, name.substr(1, at - 1)) == programs.end()) return std::nullopt;
    if (auto pid = pid_in_name(name.substr(at), ".download.")) return HeldName{WorkingEntryKind::file, *pid};
    return std::nullopt;
}

// Removes the entries of `folder` (not below it) with a held name that their
// runs no longer hold. The lock is the proof; the process id only keeps an
// entry: one whose id names another living process of this system may
// belong to an earlier build of the tool, which made its entries without
// holding them.
template <class NameTest>
void remove_abandoned_in(const fs::path& folder, NameTest held_name) {
    std::error_code ec;
    fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, ec);
    for (auto it = std::move(entries); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto held = held_name(it->path().filename().native());
        if (!held) continue;
        if (held->pid != static_cast<std::uint32_t>(::getpid()) && platform::process_is_running(held->pid)) continue;
        remove_if_abandoned(it->path(), held->kind);
    }
}

// `name` is ".{file}{infix}{rest}" with a file name before the infix; the rest.
std::optional<std::string_view> after_hidden_file_name(std::string_view name, std::string_view infix) {
    if (!name.starts_with('.')) return std::nullopt;
    const auto at = name.rfind(infix);
    if (at == std::string_view::npos || at < 2) return std::nullopt;
    return name.substr(at + infix.size());
}

// A document's temporary sibling ".{file}.tovik-tmp-{pid}-{n}", which its run
// holds until it is renamed into place.
bool is_document_sibling(std::string_view name) {
    const auto rest = after_hidden_file_name(name, ".tovik-tmp-");
    if (!rest) return false;
    const auto pid = leading_pid(*rest);
    return pid && pid->second.size() > 1 && pid->second.front() == '-' && all_digits(pid->second.substr(1));
}

// A staging file ".{file}.tovik-{pid}" of earlier builds, which wrote it only
// while they held the folder's run lock.
bool is_old_staging_file(std::string_view name) {
    const auto rest = after_hidden_file_name(name, ".tovik-");
    if (!rest) return false;
    const auto pid = leading_pid(*rest);
    return pid && pid->second.empty();
}

// The ETag record ".{file}.part.etag" of a download's working file ".{file}.part".
bool is_etag_record(std::string_view name) {
    constexpr std::string_view suffix = ".part.etag";
    return name.starts_with('.') && name.size() > 1 + suffix.size() && name.ends_with(suffix);
}

// A regular file (never a link) of this user.
bool own_regular_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && S_ISREG(st.st_mode);
}

bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// A file that a run which held the folder's run lock left behind: an old
// staging file, or an ETag record whose working file is gone (the record
// alone resumes nothing).
bool left_under_the_run_lock(const fs::path& path) {
    const std::string name = path.filename().native();
    if (is_old_staging_file(name)) return true;
    if (!is_etag_record(name)) return false;
    fs::path working = path;
    working.replace_extension();
    return !entry_exists(working);
}

}  // namespace

void remove_abandoned_temp_entries() {
    std::error_code ec;
    if (const fs::path temp = fs::temp_directory_path(ec); !ec) remove_abandoned_in(temp, held_temp_name);
}

void remove_abandoned_program_entries(const fs::path& program_folder, std::span<const std::string_view> program_names) {
    remove_abandoned_in(program_folder, [program_names](std::string_view name) {
        return held_program_name(name, program_names);
    });
}

void remove_run_leftovers_in(const fs::path& folder) {
    std::vector<fs::path> held, left;
    std::error_code ec;
    fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, ec);
    for (auto it = std::move(entries); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (is_document_sibling(path.filename().native())) held.push_back(path);
        else if (left_under_the_run_lock(path) && own_regular_file(path)) left.push_back(path);
    }
    // Under the folder's run lock, which every writer of documents there
    // holds too, a sibling caught before it settled is abandoned as well.
    for (const auto& path : held) remove_if_abandoned(path, WorkingEntryKind::file, AbandonedEntries::any);
    for (const auto& path : left) fs::remove(path, ec);
}

}  // namespace tovik
