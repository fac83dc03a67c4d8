#include "fetch/dead_run_leftovers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/environment.hpp"
#include "files/held_working_entry.hpp"
#include "files/working_names.hpp"
#include "platform/process_control.hpp"

namespace tovik {

namespace fs = std::filesystem;

namespace {

using working_names::NameForm;

// Removes the entries of `folder` (not below it) with a held name that their
// runs no longer hold. The lock is the proof; the process id of a name of
// the bare form only keeps an entry: one whose id names another living
// process of this system may belong to an earlier build of the tool, which
// made its entries without holding them. A tagged name is always held by its
// run, so its id (pid 1 of a container lives for ever) keeps nothing.
template <class NameTest>
void remove_abandoned_in(const fs::path& folder, NameTest held_name) {
    std::error_code ec;
    fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, ec);
    for (auto it = std::move(entries); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto held = held_name(it->path().filename().native());
        if (!held) continue;
        if (held->form == NameForm::bare_pid && held->pid != static_cast<std::uint32_t>(::getpid()) &&
            platform::process_is_running(held->pid))
            continue;
        remove_if_abandoned(it->path(), held->kind);
    }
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
    if (working_names::is_old_staging_file(name)) return true;
    if (!is_etag_record(name)) return false;
    fs::path working = path;
    working.replace_extension();
    return !entry_exists(working);
}

}  // namespace

void remove_abandoned_temp_entries() {
    if (const auto temp = temporary_folder()) remove_abandoned_in(*temp, working_names::temp_folder_name);
}

void remove_abandoned_program_entries(const fs::path& program_folder, std::span<const std::string_view> program_names) {
    remove_abandoned_in(program_folder, [program_names](std::string_view name) {
        return working_names::program_folder_name(name, program_names);
    });
}

void remove_abandoned_user_program_entries(const fs::path& user_program_folder) {
    remove_abandoned_in(user_program_folder, working_names::user_program_folder_name);
}

void remove_run_leftovers_in(const fs::path& folder) {
    std::vector<fs::path> held, left;
    std::error_code ec;
    fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, ec);
    for (auto it = std::move(entries); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (working_names::is_document_sibling(path.filename().native())) held.push_back(path);
        else if (left_under_the_run_lock(path) && own_regular_file(path)) left.push_back(path);
    }
    // Under the folder's run lock, which every writer of documents there
    // holds too, a sibling caught before it settled is abandoned as well.
    for (const auto& path : held) remove_if_abandoned(path, WorkingEntryKind::file, AbandonedEntries::any);
    for (const auto& path : left) fs::remove(path, ec);
}

}  // namespace tovik
