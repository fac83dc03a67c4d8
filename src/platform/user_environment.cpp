/*
 * Keeps the user's "Path" value as the text of one file and hands out the object that reads and
 * writes it. open is the step that creates the folder, so it belongs before write_path. Without an
 * installed replacement, callers get separate objects that share state only through that file.
 */
#include "platform/user_environment.hpp"

#include <cerrno>
#include <system_error>

#include "files/text_file.hpp"
#include "platform/known_folders.hpp"

namespace tovik::platform {

namespace {

OverrideSlot<std::shared_ptr<UserEnvironment>> installed_environment;

// An error that carries no system number becomes EIO, so that it still reads as a failure.
int os_error_of(const Error& e) { return static_cast<int>(e.detail("os_error").value_or(EIO)); }

}  // namespace

std::optional<std::filesystem::path> FileUserEnvironment::path_file() const {
    if (!folder_) return std::nullopt;
    return *folder_ / "user-path";
}

int FileUserEnvironment::open() {
    if (!folder_) return ENOENT;
    std::error_code ec;
    std::filesystem::create_directories(*folder_, ec);
    if (ec) return ec.value();
    // When the path exists but is no folder, ec stays clear and ENOTDIR is returned instead.
    if (!std::filesystem::is_directory(*folder_, ec)) return ec ? ec.value() : ENOTDIR;
    return 0;
}

Result<std::optional<std::string>> FileUserEnvironment::read_path() {
    const auto file = path_file();
    if (!file) return std::optional<std::string>{};
    auto text = read_utf8_file(*file);
    if (!text) {
        // Only a missing file counts as "no value"; other errors are passed on, so an unreadable
        // list is not mistaken for an absent one.
        if (text.error().detail("os_error") == ENOENT) return std::optional<std::string>{};
        return fail(std::move(text.error()));
    }
    // "a;b", a NUL and "c" are read as "a;b".
    if (const auto nul = text->find('\0'); nul != std::string::npos) text->resize(nul);
    return std::optional<std::string>(std::move(*text));
}

int FileUserEnvironment::write_path(std::string_view value) {
    const auto file = path_file();
    if (!file) return ENOENT;
    if (auto written = write_file_replacing(*file, value); !written) return os_error_of(written.error());
    return 0;
}

std::optional<std::filesystem::path> user_environment_folder() {
    auto data = local_app_data_dir();
    if (!data) return std::nullopt;
    return *data / "tovik";
}

std::shared_ptr<UserEnvironment> user_environment() {
    if (auto installed = installed_environment.get()) return installed;
    return std::make_shared<FileUserEnvironment>(user_environment_folder());
}

std::shared_ptr<UserEnvironment> set_user_environment(std::shared_ptr<UserEnvironment> environment) {
    return installed_environment.exchange(std::move(environment));
}

}  // namespace tovik::platform
