// A package store for update tests: the signature-checking store with a
// bucket of the test's own, the store settings pointed at it, a fresh
// application directory made current, the platform fixed to "windows", no
// real pauses, and the console captured. Everything is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "integrity/sha256.hpp"
#include "manifest/lock_file.hpp"
#include "store/large_store_format.hpp"
#include "store/s3_client.hpp"
#include "support/moto_store.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tovik::testing {

inline std::string fresh_bucket(const MotoStore& store) {
    std::string bucket = unique_bucket_name("update");
    create_moto_bucket(store, bucket);
    return bucket;
}

// A manifest text: name, version and further members (already JSON).
inline std::string manifest_text(const std::string& name, const std::string& version, const std::string& members = "") {
    std::string text = "{\"name\": \"" + name + "\", \"version\": \"" + version + "\"";
    if (!members.empty()) text += ", " + members;
    return text + "}";
}

// One export entry as JSON.
inline std::string export_entry(const std::string& file, const std::optional<std::string>& sha256 = std::nullopt) {
    std::string text = "{\"file\": \"" + file + "\"";
    if (sha256) text += ", \"sha256\": \"" + *sha256 + "\"";
    return text + "}";
}

class PackageStoreTest : public ::testing::Test {
protected:
    // Stores an object under a key.
    void put(const std::string& key, std::string bytes) {
        S3BytesBody body(std::move(bytes));
        auto r = client_.put_object({bucket_, key, &body, std::nullopt, std::nullopt, std::nullopt});
        ASSERT_TRUE(r) << r.error().search_text();
    }

    // Stores the content as a chunk set, the way packages are published; returns its digest.
    std::string publish(const std::string& content) {
        const auto digest = sha256_hex(content);
        put(large_chunk_key(digest, 0), content);
        put(large_info_key(digest), large_info_json_text(LargeInfo{1, content.size()}));
        return digest;
    }

    std::vector<PackageLock> lock_records() {
        auto records = read_lock_packages();
        EXPECT_TRUE(records) << records.error().chain();
        return records ? *records : std::vector<PackageLock>{};
    }

    std::string out() const { return console_.out(); }

    // True when the lines appear in the output in this order.
    ::testing::AssertionResult printed_in_order(const std::vector<std::string>& lines) const {
        const std::string text = console_.out();
        std::size_t at = 0;
        for (const auto& line : lines) {
            const auto found = text.find(line + "\n", at);
            if (found == std::string::npos)
                return ::testing::AssertionFailure() << "missing or out of order: \"" << line << "\" in\n" << text;
            at = found + line.size() + 1;
        }
        return ::testing::AssertionSuccess();
    }

    const MotoStore& store_ = moto_store();
    S3Client client_{moto_client_config(store_)};
    std::string bucket_ = fresh_bucket(store_);
    ScratchDir app_;
    std::string app_dir_ = app_.path().string();
    ScopedEnv endpoint_{"TOVIK_S3_ENDPOINT", store_.endpoint};
    ScopedEnv access_key_{"TOVIK_S3_ACCESS_KEY", store_.access_key};
    ScopedEnv secret_key_{"TOVIK_S3_SECRET_KEY", store_.secret_key};
    ScopedEnv region_{"TOVIK_S3_REGION", std::nullopt};
    ScopedEnv bucket_env_{"TOVIK_S3_BUCKET", bucket_};
    ScopedEnv config_{"TOVIK_CONFIG", app_dir_ + "/no-such-config.toml"};
    ScopedEnv app_dir_env_{"TOVIK_APP_DIR", app_dir_};
    ScopedEnv platform_{"TOVIK_PLATFORM", std::string("windows")};
    ScopedEnv other_platform_{"OSTRAX_PLATFORM", std::nullopt};
    ScopedCurrentDir cwd_{app_.path()};
    std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
    ScopedSleeper scoped_sleeper_{sleeper_};
    ScopedConsoleCapture console_;
};

}  // namespace tovik::testing
