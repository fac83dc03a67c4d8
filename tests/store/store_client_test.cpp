// The client a store operation builds from the effective settings.
#include <gtest/gtest.h>

#include <mutex>

#include "base/console.hpp"
#include "config/config_env.hpp"
#include "store/scripted_store.hpp"
#include "store/sigv4_test_support.hpp"
#include "store/store_client.hpp"
#include "store/store_reads.hpp"
#include "store/store_upload.hpp"
#include "support/moto_store.hpp"
#include "support/region_checking_front.hpp"
#include "support/scratch_dir.hpp"

using namespace tovik;
using namespace tovik::testing;

namespace {

// Returns the whole object as text, or a "<failed: ...>" string holding the cause, so a caller can
// compare with one EXPECT_EQ and a failed read shows its reason in the test output. Pieces
// received before a failure are dropped.
std::string read_object(S3Client& client, const std::string& bucket, const std::string& key) {
    std::string body;
    // The body may come in several pieces, so each is appended instead of replacing the last.
    HttpBodySink sink = [&](std::string_view piece) {
        body.append(piece);
        return true;
    };
    // The third field is the byte range; left out, the whole object is asked for.
    auto got = client.get_object({bucket, key, std::nullopt, std::nullopt, nullptr}, sink);
    return got ? body : "<failed: " + got.error().search_text() + ">";
}

}  // namespace

TEST(StoreClientConfig, TakesCredentialsEndpointAndTheRegionToSignFor) {
    S3ClientConfig full = s3_client_config({"http://127.0.0.1:9", "b", "eu-west-1", "AK", "SK"});
    EXPECT_EQ(full.endpoint, "http://127.0.0.1:9");
    EXPECT_EQ(full.access_key, "AK");
    EXPECT_EQ(full.secret_key, "SK");
    EXPECT_EQ(full.region, "eu-west-1");
    // Absent keys become empty strings, not an error: a client can be built without credentials,
    // and it is the store that then refuses its requests.
    S3ClientConfig keyless = s3_client_config({"", "b", "r", std::nullopt, std::nullopt});
    EXPECT_EQ(keyless.access_key, "");
    EXPECT_EQ(keyless.secret_key, "");
}

// Settings from config.toml reach the store, the region from the environment
// over the file's.
TEST(StoreClient, BuiltFromTheSettingsFileWorksAgainstTheStore) {
    const MotoStore& store = moto_store();
    ConfigEnv env;
    // The endpoint is written with a space on either side, while the check on the client's config
    // expects it bare, so this also covers the trimming of settings.
    env.write_config("[s3]\nendpoint = \" " + store.endpoint + " \"\nbucket = \"" + store.bucket +
                     "\"\nregion = \"eu-west-1\"\naccess_key = \"" + store.access_key + "\"\nsecret_key = \"" +
                     store.secret_key + "\"\n");
    env.set("TOVIK_S3_REGION", "ap-south-1");
    // The client takes its settings when it is built, so the file and the environment variable
    // must both be in place before this call.
    S3Client client = build_s3_client();
    EXPECT_EQ(client.config().region, "ap-south-1");
    EXPECT_EQ(client.config().endpoint, store.endpoint);
    S3BytesBody body("from the settings file");
    // The request holds only a pointer to `body`, which must live until put_object returns. The
    // bucket comes from the settings here and from `store` in the read below, so the read succeeds
    // only if both name the same one.
    auto put = client.put_object({effective_s3_bucket(), "config/settings.txt", &body, std::nullopt, std::nullopt,
                                  std::nullopt});
    ASSERT_TRUE(put) << put.error().search_text();
    EXPECT_EQ(read_object(client, store.bucket, "config/settings.txt"), "from the settings file");
}

// Missing credentials do not stop the client from sending. The store answers 403, which is
// reported as a service error with its status, not as a transport failure.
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

namespace {

// A store in one region that, as S3 does, refuses a request signed for any
// other with 400 AuthorizationHeaderMalformed, and otherwise answers every
// object request, listing and upload.
class RegionalStore : public ScriptedStore {
protected:
    // The handler runs on the server's threads while the test changes the region, so it reads the
    // region once, under the lock, and uses that copy throughout. Handlers must be registered
    // before start(), which also points the endpoint setting at this server.
    void SetUp() override {
        auto answer = [this](const httplib::Request& req, httplib::Response& res) {
            const std::string signed_for = credential_scope_region(req.get_header_value("Authorization"));
            const std::string region = store_region();
            if (signed_for != region) {
                res.status = 400;
                // A HEAD answer carries no body, so the error document is sent for other methods
                // only.
                if (req.method != "HEAD")
                    res.set_content(error_xml("AuthorizationHeaderMalformed",
                                              "The authorization header is malformed; the region '" + signed_for +
                                                  "' is wrong; expecting '" + region + "'",
                                              "R400"),
                                    "application/xml");
            } else if (req.has_param("list-type")) {
                // A listing is also a GET, so this branch must come before the plain GET one. The
                // page says it is not truncated, which keeps a listing to one request.
                res.set_content("<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>app/a.json</Key>"
                                "</Contents></ListBucketResult>",
                                "application/xml");
            } else if (req.method == "GET") {
                res.set_header("ETag", "\"e1\"");
                res.set_content("{}", "application/json");
            } else {
                res.set_header("ETag", "\"e2\"");
            }
        };
        // httplib passes HEAD requests to the GET handlers too; they reach the last branch of
        // `answer`, which sends only an ETag.
        server().Get(".*", answer);
        server().Put(".*", answer);
        start();
    }

    void set_store_region(const std::string& region) {
        std::lock_guard lock(mutex_);
        region_ = region;
    }
    // Returns a copy, so the caller needs no lock once it has the value.
    std::string store_region() const {
        std::lock_guard lock(mutex_);
        return region_;
    }

    mutable std::mutex mutex_;
    // Hides the base fixture's member of the same name, which holds the TOVIK_S3_REGION variable;
    // inside this class the plain name means the region the store accepts.
    std::string region_;
};

}  // namespace

// Whichever source names the region, every store operation's client signs
// for it: the credential scope names it and the signature is the one a store
// of that region computes. With none configured, the region is "us-east-1".
TEST_F(RegionalStore, EveryStoreOperationSignsForTheConfiguredRegion) {
    struct Case {
        std::string label;
        std::optional<std::string> env;
        std::optional<std::string> file;
        std::string region;
    };
    // The spaces around the first value must be trimmed before signing, or the scope would not
    // match. The third case gives both sources different regions, so it passes only if the
    // environment wins.
    const std::vector<Case> cases = {
        {"environment", " eu-central-1 ", std::nullopt, "eu-central-1"},
        {"settings file", std::nullopt, "ap-southeast-2", "ap-southeast-2"},
        {"environment over the file", "eu-central-1", "us-west-2", "eu-central-1"},
        {"none configured", std::nullopt, std::nullopt, "us-east-1"},
    };
    ScopedConsoleCapture captured;  // the uploads' lines
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        // Without a file value nothing is written, and TOVIK_CONFIG then names a file that does
        // not exist in the new directory, so the last case finds no region anywhere.
        if (c.file) write_file(dir / "config.toml", "[s3]\nregion = \"" + *c.file + "\"\n");
        ScopedEnv config("TOVIK_CONFIG", (dir / "config.toml").string());
        ScopedEnv region("TOVIK_S3_REGION", c.env);
        set_store_region(c.region);
        // One server records the requests of all cases, so each case checks only those from this
        // index on.
        const std::size_t before = requests().size();

        auto exists = s3_object_exists("bkt", "app/a.json");
        // The outer test says the request worked, the inner one that the object was found; error()
        // is read only when the outer one fails.
        EXPECT_TRUE(exists && *exists) << (exists ? "" : exists.error());
        auto text = s3_download_text("bkt", "app/a.json");
        EXPECT_TRUE(text) << text.error();
        auto opt = s3_get_object_opt("bkt", "app/a.json");
        EXPECT_TRUE(opt && *opt) << (opt ? "" : opt.error());
        auto tagged = s3_get_object_with_etag("bkt", "app/a.json");
        EXPECT_TRUE(tagged && *tagged) << (tagged ? "" : tagged.error());
        auto keys = s3_list_keys("bkt", "app/");
        EXPECT_EQ(keys.value_or(std::vector<std::string>{}), std::vector<std::string>{"app/a.json"})
            << (keys ? "" : keys.error());
        EXPECT_TRUE(upload_bytes_with_retries("{}", "bkt", "app/b.json"));
        EXPECT_EQ(upload_bytes_if("{}", "bkt", "app/c.json", {"\"e1\"", false}, console()),
                  ConditionalUpload::stored);

        const auto sent = requests();
        // Five reads and two uploads, one request each. A retry or a second listing page would
        // raise the count.
        ASSERT_EQ(sent.size() - before, 7u);
        for (std::size_t i = before; i < sent.size(); ++i) {
            SCOPED_TRACE(sent[i].method + " " + sent[i].target);
            EXPECT_EQ(credential_scope_region(sent[i].header("Authorization")), c.region);
            // The scope check alone would miss a signature made with another region's key, so the
            // signature is computed again from the request as received and compared.
            EXPECT_EQ(received_signature(sent[i]),
                      expected_signature(sent[i], {scripted_access_key, scripted_secret_key}, c.region));
        }
    }
}
