// A store read tells an object that does not exist apart from a store that
// cannot serve it: only the first carries the not-found tag.
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "fetch/remote_reads.hpp"
#include "store/s3_errors.hpp"
#include "support/moto_store.hpp"
#include "support/scoped_env.hpp"

namespace tovik {
namespace {

class RemoteReadNotFound : public ::testing::Test {
protected:
    const testing::MotoStore& store_ = testing::moto_store();
    // Built from store_, so it has to be declared after it.
    testing::MotoStoreSettings store_settings_{store_};
    std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
    ScopedSleeper scoped_sleeper_{sleeper_};
    ScopedConsoleCapture console_;
};

TEST_F(RemoteReadNotFound, MissingKeyIsTaggedAndMissingBucketIsNot) {
    auto missing_key = read_location_text("app/nobody/tovik.json");
    ASSERT_FALSE(missing_key);
    EXPECT_TRUE(missing_key.error().has_tag(tags::s3_not_found));
    EXPECT_EQ(missing_key.error().chain(), "读取 app/nobody/tovik.json 失败: S3 对象读取失败: app/nobody/tovik.json");

    // Changes the bucket for the rest of this test. The same key is read again and now fails with
    // another tag, so the settings must be consulted at each read, not once per process.
    testing::ScopedEnv bucket("TOVIK_S3_BUCKET", "bucket-that-was-never-made");
    auto missing_bucket = read_location_text("app/nobody/tovik.json");
    ASSERT_FALSE(missing_bucket);
    EXPECT_FALSE(missing_bucket.error().has_tag(tags::s3_not_found));
    EXPECT_TRUE(missing_bucket.error().has_tag(tags::s3_no_such_bucket));
}

TEST_F(RemoteReadNotFound, UnreachableStoreIsNotNotFound) {
    // Replaces the endpoint by a loopback port where no store is expected to listen. The failure
    // comes from the connection, with no S3 answer behind it, so neither of the two tags may
    // appear.
    testing::ScopedEnv endpoint("TOVIK_S3_ENDPOINT", "http://127.0.0.1:9");
    auto r = read_location_text("app/nobody/tovik.json");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().has_tag(tags::s3_not_found));
    EXPECT_FALSE(r.error().has_tag(tags::s3_no_such_bucket));
}

}  // namespace
}  // namespace tovik
