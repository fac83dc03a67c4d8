// What the self-install tests share: the user's folders and the Path record
// in a scratch folder, a stand-in for the running program, scripted message
// boxes and the captured console. Nothing reaches the real user folders.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/console.hpp"
#include "platform/message_box.hpp"
#include "platform/program_path.hpp"
#include "platform/user_environment.hpp"
#include "support/elf_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tovik::testing {

// Message boxes that record what they show and answer questions from a script
// (No once the script is used up).
class ScriptedMessageBoxes : public platform::MessageBoxes {
public:
    struct Shown {
        std::string title;
        std::string text;
        std::string kind;  // "information", "error" or "question"
        bool operator==(const Shown&) const = default;
    };

    void show(std::string_view title, std::string_view text, platform::MessageIcon icon) override {
        shown.push_back({std::string(title), std::string(text),
                         icon == platform::MessageIcon::error ? "error" : "information"});
    }
    bool ask_yes_no(std::string_view title, std::string_view text) override {
        shown.push_back({std::string(title), std::string(text), "question"});
        if (answers.empty()) return false;
        const bool yes = answers.front();
        answers.erase(answers.begin());
        return yes;
    }

    std::vector<bool> answers;
    std::vector<Shown> shown;
};

inline std::string file_mode_of(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

// The texts of a setup log's lines; a line without the "[%Y-%m-%d %H:%M:%S] "
// stamp comes back whole, marked "unstamped: ".
inline std::vector<std::string> setup_log_texts(const std::filesystem::path& log) {
    static const std::regex stamped(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] (.*)$)");
    std::vector<std::string> texts;
    std::string content = read_file(log);
    std::size_t start = 0;
    while (start < content.size()) {
        auto end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const std::string line = content.substr(start, end - start);
        std::smatch m;
        texts.push_back(std::regex_match(line, m, stamped) ? m[1].str() : "unstamped: " + line);
        start = end + 1;
    }
    return texts;
}

class SelfInstallTestBase : public ::testing::Test {
protected:
    SelfInstallTestBase() {
        std::filesystem::create_directories(build_dir_);
        write_file(running_, running_bytes_);
        std::filesystem::permissions(running_, std::filesystem::perms(0700));
    }

    std::filesystem::path default_dir() const { return data_ / "Programs" / "tovik"; }
    std::filesystem::path log_path() const { return data_ / "tovik" / "logs" / "install.log"; }
    std::filesystem::path path_record() const { return data_ / "tovik" / "user-path"; }
    std::vector<std::string> log_texts() const { return setup_log_texts(log_path()); }
    // The link a new shell finds the program by, and its line in the log.
    std::filesystem::path command_link() const { return scratch_ / "home" / ".local" / "bin" / "tovik"; }
    std::string command_link_line(const std::filesystem::path& program) const {
        return "命令链接: " + command_link().string() + " -> " + program.string();
    }

    // The names in `dir` besides the installed program.
    static std::vector<std::string> leftovers(const std::filesystem::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().filename() != "tovik") names.push_back(entry.path().filename().string());
        return names;
    }

    ScratchDir scratch_;
    std::filesystem::path data_ = scratch_ / "data";
    ScopedEnv data_env_{"XDG_DATA_HOME", data_.string()};
    ScopedEnv home_env_{"HOME", (scratch_ / "home").string()};
    ScopedEnv config_env_{"TOVIK_CONFIG", (scratch_ / "no-config" / "config.toml").string()};
    std::filesystem::path build_dir_ = scratch_ / "build";
    std::filesystem::path running_ = build_dir_ / "tovik";
    std::string running_bytes_ = elf_program_bytes({}, "the running build");
    platform::ScopedRunningProgram running_scope_{running_};
    std::shared_ptr<ScriptedMessageBoxes> boxes_ = std::make_shared<ScriptedMessageBoxes>();
    platform::ScopedMessageBoxes boxes_scope_{boxes_};
    platform::ScopedUserEnvironment environment_scope_{nullptr};
    ScopedConsoleCapture console_;
};

}  // namespace tovik::testing
