// An application and its packages published into the signature-checking
// store, and an application folder to update, for whole engine runs.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "integrity/sha256.hpp"
#include "store/s3_client.hpp"
#include "store/s3_request_body.hpp"
#include "support/moto_store.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tovik::testing {

// One published version of a package or of the application.
struct PublishedPackage {
    std::string folder;  // "app", "core", "system", "webs", "models"
    std::string name;
    std::string version;
    std::map<std::string, std::string> files;  // export file -> content
    std::string extra_members;                 // further manifest members, JSON text without braces
};

class EngineStoreTest : public ::testing::Test {
protected:
    // Names unique to the running test, so that tests sharing one store never meet.
    std::string unique(const std::string& name) const {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string id = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : id)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return id + "-" + name;
    }

    void put(const std::string& key, std::string bytes) {
        S3BytesBody body(std::move(bytes));
        auto r = client_.put_object({store_.bucket, key, &body, std::nullopt, std::nullopt, std::nullopt});
        ASSERT_TRUE(r) << r.error().search_text();
    }

    // The manifest text of a version: its exports, each with its digest.
    static std::string manifest_text(const PublishedPackage& p) {
        std::string exports;
        for (const auto& [file, content] : p.files) {
            if (!exports.empty()) exports += ", ";
            exports += "\"" + file + "\": {\"file\": \"" + file + "\", \"sha256\": \"" + sha256_hex(content) + "\"}";
        }
        std::string text = "{\"name\": \"" + p.name + "\", \"version\": \"" + p.version + "\", \"exports\": {" +
                           exports + "}";
        if (!p.extra_members.empty()) text += ", " + p.extra_members;
        return text + "}";
    }

    // Files first, then the manifest that names them.
    void publish(const PublishedPackage& p) {
        for (const auto& [file, content] : p.files) put(p.folder + "/" + p.name + "/" + p.version + "/" + file, content);
        put(p.folder + "/" + p.name + "/tovik.json", manifest_text(p));
    }

    const MotoStore& store_ = moto_store();
    MotoStoreSettings store_settings_{store_};  // the tool reads this store; put back afterwards
    S3Client client_{moto_client_config(store_)};
    std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
    ScopedSleeper scoped_sleeper_{sleeper_};
    ScopedEnv platform_{"TOVIK_PLATFORM", std::nullopt};
    ScopedEnv app_dir_env_{"TOVIK_APP_DIR", std::nullopt};
    ScratchDir dir_;
    ScopedCurrentDir cwd_{dir_.path()};
    ScopedConsoleCapture console_;
};

}  // namespace tovik::testing
