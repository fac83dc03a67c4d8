#include "fetch/dead_run_leftovers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/held_working_entry.hpp"
#include "manifest/tool_files.hpp"
#include "platform/process_control.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

enum class Kind { file, folder };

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
// ".tovik-download.{pid}" and self-update's ".{name}.download.{pid}".
std::optional<HeldName> held_program_name(std::string_view name) {
    if (auto pid = pid_in_name(name, ".tovik-s3-")) return HeldName{WorkingEntryKind::folder, *pid};
    if (auto pid = pid_in_name(name, ".tovik-download.")) return HeldName{WorkingEntryKind::file, *pid};
    if (!name.starts_with('.')) return std::nullopt;
    const auto at = name.rfind(".download.");
    if (at == std::string_view::npos || at <= 1) return std::nullopt;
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

// The same for the working names in an application folder.
std::optional<std::uint32_t> app_leftover_pid(std::string_view name, Kind kind) {
    if (!name.starts_with('.')) return std::nullopt;
    if (kind == Kind::folder) return std::nullopt;
    // ".{name}.tovik-{pid}"
    if (auto at = name.rfind(".tovik-"); at != std::string_view::npos && at > 1) {
        auto pid = leading_pid(name.substr(at + 7));
        if (pid && pid->second.empty()) return pid->first;
    }
    // ".{name}.tmp-{pid}-{n}"
    if (auto at = name.rfind(".tmp-"); at != std::string_view::npos && at > 1) {
        auto pid = leading_pid(name.substr(at + 5));
        if (pid && pid->second.size() > 1 && pid->second.front() == '-' && all_digits(pid->second.substr(1)))
            return pid->first;
    }
    return std::nullopt;
}

// A file or folder (never a link) of this user.
std::optional<Kind> own_entry_kind(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return std::nullopt;
    if (S_ISREG(st.st_mode)) return Kind::file;
    if (S_ISDIR(st.st_mode)) return Kind::folder;
    return std::nullopt;
}

bool died(std::uint32_t pid) {
    return pid != static_cast<std::uint32_t>(::getpid()) && !platform::process_is_running(pid);
}

template <class Iterator, class PidOf>
std::vector<fs::path> leftovers_in(Iterator entries, PidOf pid_of) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = entries; it != Iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        const auto kind = own_entry_kind(path);
        if (!kind) continue;
        if (auto pid = pid_of(path.filename().native(), *kind); pid && died(*pid)) found.push_back(path);
    }
    return found;
}

// An application, installed or being installed, is in `folder`.
bool holds_application(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(folder / tool_files::manifest, ec)) ||
           fs::exists(fs::symlink_status(folder / tool_files::installing_marker, ec));
}

}  // namespace

void remove_abandoned_temp_entries() {
    std::error_code ec;
    if (const fs::path temp = fs::temp_directory_path(ec); !ec) remove_abandoned_in(temp, held_temp_name);
}

void remove_abandoned_program_entries(const fs::path& program_folder) {
    remove_abandoned_in(program_folder, held_program_name);
}

void remove_dead_runs_leftovers(const fs::path& app_folder) {
    remove_abandoned_temp_entries();
    remove_abandoned_program_entries(app_folder);
    std::vector<fs::path> found;
    std::error_code ec;
    // Package files, and so their working names, lie below an application
    // folder only; a folder that holds none (the home folder a command was
    // typed in by mistake) is not searched below its top.
    auto add = [&found](std::vector<fs::path> more) { found.insert(found.end(), more.begin(), more.end()); };
    constexpr auto options = fs::directory_options::skip_permission_denied;
    if (holds_application(app_folder)) {
        if (fs::recursive_directory_iterator entries(app_folder, options, ec); !ec)
            add(leftovers_in(std::move(entries), app_leftover_pid));
    } else if (fs::directory_iterator entries(app_folder, options, ec); !ec) {
        add(leftovers_in(std::move(entries), app_leftover_pid));
    }
    // A leftover folder holds only what its run wrote there.
    for (const auto& path : found) fs::remove_all(path, ec);
}

}  // namespace tovik
