// Documents read whole from the store are at most 16 MiB: a larger one is
// refused by its Content-Length before its body is read, and one without a
// length is cut off as soon as it grows past the limit.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "store/document_size.hpp"
#include "store/s3_client.hpp"
#include "store/scripted_store.hpp"
#include "store/store_reads.hpp"

namespace tovik {
namespace {

constexpr std::uint64_t kLimit = max_document_bytes;

class StoreDocumentSize : public testing::ScriptedStore {
protected:
    void SetUp() override {
        // The object's name gives its size and whether it is sent with a length.
        server().Get("/b/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            const std::uint64_t size = sizes_.at(name.substr(name.find('-') + 1));
            const bool chunked = name.starts_with("chunked-");
            auto send = [this, size, chunked](size_t offset, httplib::DataSink& sink) {
                const std::size_t piece = std::min<std::uint64_t>(64 * 1024, size - offset);
                if (!sink.write(filler_.data(), piece)) return false;
                sent_ += piece;
                if (chunked && offset + piece == size) sink.done();
                return true;
            };
            if (chunked) {
                res.set_chunked_content_provider("application/json", [send](size_t offset, httplib::DataSink& sink) {
                    return send(offset, sink);
                });
            } else {
                res.set_content_provider(size, "application/json", [send](size_t offset, size_t, httplib::DataSink& sink) {
                    return send(offset, sink);
                });
            }
        });
        start();
    }

    S3Result<S3GetObjectOutput> get(const std::string& key) {
        S3Client store = client();
        received_ = 0;
        HttpBodySink sink = [this](std::string_view piece) {
            received_ += piece.size();
            return true;
        };
        S3GetObjectRequest request{"b", key};
        request.max_bytes = kLimit;
        return store.get_object(request, sink);
    }

    const std::map<std::string, std::uint64_t> sizes_ = {{"exact", kLimit}, {"over", kLimit + 1}, {"huge", 64 * kLimit}};
    const std::string filler_ = std::string(64 * 1024, ' ');
    std::atomic<std::uint64_t> sent_{0};
    std::uint64_t received_ = 0;
};

TEST_F(StoreDocumentSize, ADocumentOfTheLimitIsReadAndALargerOneRefusedBeforeItIsReadWhole) {
    for (const char* key : {"sized-exact", "chunked-exact"}) {
        auto whole = get(key);
        ASSERT_TRUE(whole) << key << ": " << whole.error().search_text();
        EXPECT_EQ(received_, kLimit) << key;
    }
    // By its length: nothing of the body is handed on.
    auto sized = get("sized-huge");
    ASSERT_FALSE(sized);
    EXPECT_TRUE(sized.error().body_too_large);
    EXPECT_EQ(received_, 0u);
    // Without one: no more than the limit.
    for (const char* key : {"chunked-over", "chunked-huge"}) {
        sent_ = 0;
        auto chunked = get(key);
        ASSERT_FALSE(chunked) << key;
        EXPECT_TRUE(chunked.error().body_too_large) << key;
        EXPECT_LE(received_, kLimit) << key;
    }
    EXPECT_LT(sent_.load(), 2 * kLimit);
}

TEST_F(StoreDocumentSize, ThePublishingReadsRefuseALargerDocumentByName) {
    for (const char* key : {"sized-over", "chunked-huge"}) {
        EXPECT_EQ(s3_download_text("b", key), std::unexpected(std::string(key) + " 大小超过 16 MiB，拒绝读取"));
        EXPECT_EQ(s3_get_object_opt("b", key), std::unexpected(std::string(key) + " 大小超过 16 MiB，拒绝读取"));
    }
    EXPECT_EQ(s3_download_text("b", "sized-exact")->size(), kLimit);
}

}  // namespace
}  // namespace tovik
