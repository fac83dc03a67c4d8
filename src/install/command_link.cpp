#include "install/command_link.hpp"

#include <string_view>
#include <system_error>

#include "base/environment.hpp"
#include "base/text_format.hpp"
#include "fetch/dead_run_leftovers.hpp"
#include "files/held_working_entry.hpp"
#include "files/working_names.hpp"
#include "install/self_install.hpp"
#include "platform/known_folders.hpp"

namespace tovik {

namespace {

namespace fs = std::filesystem;

enum class LinkState { missing, ours, replaceable, foreign };

// `program` is absolute and lexically normal. A link is replaced only when
// it names this very program (in another spelling, or while the name led
// nowhere): a link of the user's to another program called tovik is theirs.
LinkState state_of(const fs::path& link, const fs::path& program) {
    std::error_code ec;
    const auto kind = fs::symlink_status(link, ec);
    if (!fs::exists(kind)) return LinkState::missing;
    if (fs::equivalent(link, program, ec)) return LinkState::ours;
    if (!fs::is_symlink(kind)) return LinkState::foreign;
    const auto leads_to = fs::read_symlink(link, ec);
    if (ec || (link.parent_path() / leads_to).lexically_normal() != program) return LinkState::foreign;
    return LinkState::replaceable;
}

// Puts a link to `program` at `link` in one step: the new link is made in a
// folder beside it that this run holds (a link cannot be held itself), so
// that a later setup removes what a run killed meanwhile leaves there. The
// folder goes as it is dropped, with the link when it was not renamed.
Result<void> place_link(const fs::path& link, const fs::path& program) {
    auto holder = HeldWorkingEntry::create_folder(link.parent_path() / working_names::command_link_folder());
    if (!holder) return fail(std::move(holder.error()));
    const fs::path fresh = holder->path() / link.filename();
    std::error_code ec;
    fs::create_symlink(program, fresh, ec);
    if (!ec) fs::rename(fresh, link, ec);
    if (ec) return fail(Error::from_error_code(ec));
    return {};
}

Result<void> make_link(const fs::path& folder, const fs::path& link, const fs::path& program) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(Error::from_error_code(ec));
    return place_link(link, program);
}

fs::path comparable(const fs::path& path) {
    auto normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

std::optional<CommandLink> link_installed_program(const fs::path& program) {
    auto folder = platform::user_program_dir();
    if (!folder) return std::nullopt;
    CommandLink result{.link = *folder / installed_program_name};
    // What setups that died there left goes first, whatever this one finds.
    remove_abandoned_user_program_entries(*folder);
    std::error_code ec;
    result.program = fs::absolute(program, ec).lexically_normal();
    if (ec) {
        result.problem = format_text("创建命令链接失败: {}: {:#}", result.link, Error::from_error_code(ec));
        return result;
    }
    switch (state_of(result.link, result.program)) {
        case LinkState::ours:
            result.in_place = true;
            return result;
        case LinkState::foreign:
            result.problem = format_text("{} 已存在且不是指向 tovik 的链接，未创建命令链接", result.link);
            return result;
        case LinkState::missing:
        case LinkState::replaceable:
            break;
    }
    if (auto made = make_link(*folder, result.link, result.program); !made) {
        result.problem = format_text("创建命令链接失败: {}: {:#}", result.link, made.error());
        return result;
    }
    result.in_place = true;
    return result;
}

bool folder_on_search_path(const fs::path& folder) {
    const auto path = raw_environment_value("PATH");
    if (!path) return false;
    const auto wanted = comparable(folder);
    std::string_view rest = *path;
    for (;;) {
        const auto end = rest.find(':');
        const fs::path entry(std::string(rest.substr(0, end)));
        if (entry.is_absolute()) {
            std::error_code ec;
            if (comparable(entry) == wanted || fs::equivalent(entry, folder, ec)) return true;
        }
        if (end == std::string_view::npos) return false;
        rest.remove_prefix(end + 1);
    }
}

}  // namespace tovik
