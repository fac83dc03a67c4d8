// The current user's environment record, as far as the self-install needs
// it: the value "Path", a list of folders separated by ";". On this machine
// the record is a small file under the tool's data folder: the value is
// recorded there and not applied to any shell, and telling running programs
// about a change does nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/process_override.hpp"

namespace tovik::platform {

class UserEnvironment {
public:
    virtual ~UserEnvironment() = default;
    // Makes the record reachable for reading and writing: 0, or the system's
    // error number.
    virtual int open() = 0;
    // The value "Path" up to its first NUL character: none when the record has
    // no such value; an error when it exists but cannot be read as UTF-8 text.
    virtual Result<std::optional<std::string>> read_path() = 0;
    // Replaces the value "Path" with `value` as a whole: 0, or the system's
    // error number (the old value then stays as it was).
    virtual int write_path(std::string_view value) = 0;
    // Tells running programs that the user's environment changed.
    virtual void broadcast_change() = 0;
};

// The record kept in the file "user-path" of `folder`; without a folder the
// record cannot be opened (ENOENT).
class FileUserEnvironment : public UserEnvironment {
public:
    explicit FileUserEnvironment(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}
    int open() override;
    Result<std::optional<std::string>> read_path() override;
    int write_path(std::string_view value) override;
    void broadcast_change() override {}

    // The file that holds the value; none without a folder.
    std::optional<std::filesystem::path> path_file() const;

private:
    std::optional<std::filesystem::path> folder_;
};

// The tool's data folder that holds the record: the local application-data
// folder joined with "tovik"; none when that folder cannot be determined.
std::optional<std::filesystem::path> user_environment_folder();

// The process-wide record: one set for a scope, else the file record in
// `user_environment_folder()` (looked up afresh on every call).
std::shared_ptr<UserEnvironment> user_environment();
// Replaces it; returns the previous one. nullptr restores the file record.
std::shared_ptr<UserEnvironment> set_user_environment(std::shared_ptr<UserEnvironment> environment);

using ScopedUserEnvironment = ScopedOverride<std::shared_ptr<UserEnvironment>, &set_user_environment>;

}  // namespace tovik::platform
