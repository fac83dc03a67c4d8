// The text reads of documents refuse one larger than 16 MiB, with a length
// or without, before reading it whole.
#include <gtest/gtest.h>

#include <map>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "fetch/http_fetch.hpp"
#include "fetch/remote_reads.hpp"
#include "store/document_size.hpp"
#include "support/scripted_server.hpp"

namespace tovik {
namespace {

constexpr std::uint64_t kLimit = max_document_bytes;

class DocumentSizeReads : public ::testing::Test {
protected:
    void SetUp() override {
        server_.server().Get("/doc/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            const std::uint64_t size = sizes_.at(name.substr(name.find('-') + 1));
            const bool chunked = name.starts_with("chunked-");
            auto send = [this, size, chunked](size_t offset, httplib::DataSink& sink) {
                const std::size_t piece = std::min<std::uint64_t>(filler_.size(), size - offset);
                if (!sink.write(filler_.data(), piece)) return false;
                if (chunked && offset + piece == size) sink.done();
                return true;
            };
            if (chunked) {
                res.set_chunked_content_provider("text/plain", [send](size_t offset, httplib::DataSink& sink) {
                    return send(offset, sink);
                });
            } else {
                res.set_content_provider(size, "text/plain", [send](size_t offset, size_t, httplib::DataSink& sink) {
                    return send(offset, sink);
                });
            }
        });
        server_.start();
    }
    std::string address(const std::string& name) const { return server_.endpoint() + "/doc/" + name; }

    const std::map<std::string, std::uint64_t> sizes_ = {{"exact", kLimit}, {"over", kLimit + 1}, {"huge", 64 * kLimit}};
    const std::string filler_ = std::string(64 * 1024, ' ');
    testing::ScriptedServer server_;
    std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
    ScopedSleeper scoped_sleeper_{sleeper_};
    ScopedConsoleCapture console_;
};

TEST_F(DocumentSizeReads, AnHttpDocumentLargerThanTheLimitIsRefused) {
    for (const char* name : {"sized-exact", "chunked-exact"}) {
        auto text = read_http_text(address(name), CancellationToken::none());
        ASSERT_TRUE(text) << name << ": " << text.error().chain();
        EXPECT_EQ(text->size(), kLimit);
    }
    for (const char* name : {"sized-over", "sized-huge", "chunked-over", "chunked-huge"}) {
        auto text = read_http_text(address(name), CancellationToken::none());
        ASSERT_FALSE(text) << name;
        EXPECT_EQ(text.error().chain(), address(name) + " 大小超过 16 MiB，拒绝读取");
    }
    // Through the read with its retries, as any failed attempt.
    auto read = read_location_text(address("sized-over"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().chain(), "读取 " + address("sized-over") + " 失败: " + address("sized-over") +
                                        " 大小超过 16 MiB，拒绝读取");
}

}  // namespace
}  // namespace tovik
