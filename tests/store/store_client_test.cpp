// The client a store operation builds from the effective settings.
#include <gtest/gtest.h>

#include "config/config_env.hpp"
#include "support/moto_store.hpp"
#include "store/store_client.hpp"

using namespace tovik;
using namespace tovik::testing;

namespace {

std::string read_object(S3Client& client, const std::string& bucket, const std::string& key) {
    std::string body;
    HttpBodySink sink = [&](std::string_view piece) {
        body.append(piece);
        return true;
    };
    auto got = client.get_object({bucket, key, std::nullopt, std::nullopt, nullptr}, sink);
    return got ? body : "<failed: " + got.error().search_text() + ">";
}

}  // namespace

TEST(StoreClientConfig, TakesCredentialsAndEndpointAndSignsForUsEast1) {
    S3ClientConfig full = s3_client_config({"http://127.0.0.1:9", "b", "eu-west-1", "AK", "SK"});
    EXPECT_EQ(full.endpoint, "http://127.0.0.1:9");
    EXPECT_EQ(full.access_key, "AK");
    EXPECT_EQ(full.secret_key, "SK");
    EXPECT_EQ(full.region, "us-east-1");
    S3ClientConfig keyless = s3_client_config({"", "b", "r", std::nullopt, std::nullopt});
    EXPECT_EQ(keyless.access_key, "");
    EXPECT_EQ(keyless.secret_key, "");
}

// Settings from config.toml alone reach the store; the region setting does not
// change how requests are signed.
TEST(StoreClient, BuiltFromTheSettingsFileWorksAgainstTheStore) {
    const MotoStore& store = moto_store();
    ConfigEnv env;
    env.write_config("[s3]\nendpoint = \" " + store.endpoint + " \"\nbucket = \"" + store.bucket +
                     "\"\nregion = \"eu-west-1\"\naccess_key = \"" + store.access_key + "\"\nsecret_key = \"" +
                     store.secret_key + "\"\n");
    env.set("TOVIK_S3_REGION", "ap-south-1");
    S3Client client = build_s3_client();
    EXPECT_EQ(client.config().region, "us-east-1");
    EXPECT_EQ(client.config().endpoint, store.endpoint);
    S3BytesBody body("from the settings file");
    auto put = client.put_object({effective_s3_bucket(), "config/settings.txt", &body, std::nullopt, std::nullopt,
                                  std::nullopt});
    ASSERT_TRUE(put) << put.error().search_text();
    EXPECT_EQ(read_object(client, store.bucket, "config/settings.txt"), "from the settings file");
}

TEST(StoreClient, WithoutCredentialsRequestsAreRefused) {
    const MotoStore& store = moto_store();
    ConfigEnv env;
    env.set("TOVIK_S3_ENDPOINT", store.endpoint);
    S3Client client = build_s3_client();
    EXPECT_EQ(client.config().access_key, "");
    EXPECT_EQ(client.config().secret_key, "");
    EXPECT_FALSE(require_s3_credentials());
    auto head = client.head_object(store.bucket, "anything");
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, S3FailureKind::service_error);
    EXPECT_EQ(head.error().http_status, 403);
}
