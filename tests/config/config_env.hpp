// A clean environment for settings tests: no store variables, and
// TOVIK_CONFIG pointing into a fresh temporary folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/s3_settings.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tovik::testing {

// Changes to variables are stacked: a later set or unset of a name goes on top of the earlier one,
// and all are undone together with the object.
class ConfigEnv {
public:
    // Builds the path from dir_, so dir_ must stay declared before config_path_. The `cfg` folder
    // is not created here; write_config does that.
    ConfigEnv() : config_path_(dir_ / "cfg" / "config.toml") {
        for (const char* name : {"TOVIK_S3_ENDPOINT", "TOVIK_S3_BUCKET", "TOVIK_S3_REGION", "TOVIK_S3_ACCESS_KEY",
                                 "TOVIK_S3_SECRET_KEY", "TOVIK_PLATFORM", "OSTRAX_PLATFORM"})
            unset(name);
        set("TOVIK_CONFIG", config_path_.string());
        // Without this, a warning already given in an earlier test could stay silent in the next.
        reset_unusable_config_warning();
    }
    // Pops from the back because one name may be stacked several times and std::vector does not
    // promise its own order of destruction.
    ~ConfigEnv() {
        while (!vars_.empty()) vars_.pop_back();
        reset_unusable_config_warning();
    }
    ConfigEnv(const ConfigEnv&) = delete;
    ConfigEnv& operator=(const ConfigEnv&) = delete;

    void set(const std::string& name, const std::string& value) {
        vars_.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    void unset(const std::string& name) { vars_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt)); }

    const std::filesystem::path& config_path() const { return config_path_; }
    const ScratchDir& dir() const { return dir_; }
    void write_config(const std::string& text) const {
        std::filesystem::create_directories(config_path_.parent_path());
        write_file(config_path_, text);
    }
    std::string read_config() const { return read_file(config_path_); }

private:
    ScratchDir dir_;
    std::filesystem::path config_path_;
    std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace tovik::testing
