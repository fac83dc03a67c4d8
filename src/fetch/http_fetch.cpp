/*
 * Runs one HTTP GET per call and hands the response to a handler, which sees the head first and
 * then the body piece by piece. Text gathers in memory under a size limit and is decoded once the
 * exchange has ended. A download streams into a working file beside the destination and takes the
 * final name only after its byte count matches the announced length. Both paths sort failures by
 * the stage at which the exchange stopped, which decides the context an error gets.
 */
#include "fetch/http_fetch.hpp"

#include <chrono>
#include <optional>

#include "fetch/location.hpp"
#include "fetch/retry_decision.hpp"
#include "fetch/working_file.hpp"
#include "base/console.hpp"
#include "net/http_status.hpp"
#include "net/text_decoding.hpp"
#include "store/document_size.hpp"
#include "base/text_format.hpp"

namespace tovik {

namespace {

using namespace std::chrono_literals;

bool is_success(long status) { return status >= 200 && status <= 299; }

// Works on a copy of `base`: the three timeouts replace whatever it carries, and its other options
// pass through unchanged.
Result<HttpClient> build_client(const HttpClientOptions& base, std::chrono::milliseconds total,
                                std::chrono::milliseconds connect, std::chrono::seconds idle) {
    HttpClientOptions options = base;
    options.total_timeout = total;
    options.connect_timeout = connect;
    options.idle_connection_timeout = idle;
    auto client = HttpClient::create(options);
    if (!client) return fail(std::move(client.error()).context("构建 HTTP 客户端失败"));
    return client;
}

// A text read whole, up to the size a document may have.
class TextCollector : public HttpResponseHandler {
public:
    explicit TextCollector(std::string address) : address_(std::move(address)) {}
    Result<void> on_head(const HttpResponseHead& head) override {
        if (!is_success(head.status)) return fail(http_status_error(head.status));
        // Refuses an oversized document before its body is read. The length may be absent, so
        // `on_body` counts the bytes as well.
        if (head.content_length && *head.content_length > max_document_bytes)
            return fail(document_too_large_error(address_));
        content_type = head.content_type;
        return {};
    }
    Result<void> on_body(std::string_view bytes) override {
        // Tested before appending, so `body` never grows past the limit, whatever length the head
        // announced.
        if (body.size() + bytes.size() > max_document_bytes) return fail(document_too_large_error(address_));
        body.append(bytes);
        return {};
    }
    std::string content_type;
    std::string body;

private:
    std::string address_;
};

// Streams a response body into a working file. `file_` stays empty until `on_head` has accepted
// the response; `on_body`, `finish` and `digest` dereference it and so may run only after that,
// while `abandon` may be called at any point.
class FileReceiver : public HttpResponseHandler {
public:
    FileReceiver(std::filesystem::path destination, std::filesystem::path working, DigestWhileWriting digest)
        : destination_(std::move(destination)), working_(std::move(working)), digest_(digest) {}

    Result<void> on_head(const HttpResponseHead& head) override {
        if (!is_success(head.status)) {
            auto error = http_status_error(head.status);
            // Only server errors get the retry mark: a 503 carries it, a 404 goes back without it.
            if (head.status >= 500 && head.status <= 599) error = mark_retryable(std::move(error));
            return fail(std::move(error));
        }
        // A missing length is refused like a zero one: `expected_` is the divisor of the progress
        // figure and the number the received bytes are checked against at the end.
        if (!head.content_length || *head.content_length == 0) return fail("HTTP 响应 Content-Length 为 0");
        expected_ = *head.content_length;

        std::error_code ec;
        std::filesystem::create_directories(destination_.parent_path(), ec);
        if (ec) return fail(Error::from_error_code(ec).context("创建输出目录失败"));
        // Reached only for an accepted head, so an error status creates neither a folder nor a
        // working file.
        auto file = WorkingFile::create(working_, digest_);
        if (!file) return fail(std::move(file.error()).context("创建临时文件失败"));
        file_ = std::move(*file);
        return {};
    }

    Result<void> on_body(std::string_view bytes) override {
        if (auto r = file_->write(bytes); !r) return fail(std::move(r.error()).context("写入临时文件失败"));
        received_ += bytes.size();
        // With 512 of 2048 bytes received this gives 25 percent. The carriage return in the text
        // makes each figure overwrite the one before it on the same line.
        const float percent = static_cast<float>(received_) / static_cast<float>(expected_) * 100.0f;
        console().write_out(format_text("\r  下载进度: {:.1}%", percent));
        console().flush();
        return {};
    }

    bool file_open() const { return file_.has_value(); }
    Result<void> finish(DownloadDurability durability) { return file_->finish(durability); }
    void abandon() {
        if (file_) file_->close();
    }
    std::uint64_t expected() const { return expected_; }
    std::optional<ContentDigest> digest() const { return file_->digest(); }
    std::uint64_t received() const { return received_; }

private:
    std::filesystem::path destination_;
    std::filesystem::path working_;
    DigestWhileWriting digest_;
    std::optional<WorkingFile> file_;
    std::uint64_t expected_ = 0;
    std::uint64_t received_ = 0;
};

}  // namespace

// The status is also attached as the detail "http_status", so code handling the error can read the
// number without parsing the message.
Error http_status_error(long status) {
    Error error(format_text("HTTP 错误状态码: {}", http_status_text(status)));
    error.set_detail("http_status", status);
    return error;
}

Result<std::string> read_http_text(std::string_view location, const CancellationToken& token,
                                   const HttpClientOptions& base) {
    auto client = build_client(base, 30s, 10s, 0s);
    if (!client) return fail(std::move(client.error()));
    const auto address = location_request_address(location);

    TextCollector collector{std::string(address)};
    if (auto r = client->get(address, collector, token); !r) {
        switch (r.error().stage) {
            case HttpFailureStage::request:
                return fail(std::move(r.error().error).context(format_text("HTTP 请求失败: {}", address)));
            case HttpFailureStage::body:
                return fail(std::move(r.error().error).context("读取 HTTP 响应失败"));
            case HttpFailureStage::handler:
                // The collector's own errors (status, document size) already say what happened, so
                // they pass on without further context.
                return fail(std::move(r.error().error));
        }
    }
    return decode_response_text(collector.body, collector.content_type);
}

Result<void> download_http_file(std::string_view location, const DownloadDestination& landing,
                                const CancellationToken& token, DownloadDurability durability,
                                const HttpClientOptions& base, ContentDigest* written) {
    print_line(format_text("  从 HTTP 下载: {}", location));
    auto client = build_client(base, 300s, 30s, 90s);
    if (!client) return fail(std::move(client.error()));
    const auto address = location_request_address(location);
    auto landing_path = landing.for_location(location);
    if (!landing_path) return fail(std::move(landing_path.error()));
    const auto& destination = *landing_path;
    const auto working = working_file_path(destination);

    // The digest is computed during writing only when the caller asked for it through `written`.
    FileReceiver receiver(destination, working, written != nullptr ? DigestWhileWriting::yes : DigestWhileWriting::no);
    if (auto r = client->get(address, receiver, token); !r) {
        // The exchange may have failed before the head was accepted, when no working file is open
        // yet; `abandon` copes with both cases.
        receiver.abandon();
        switch (r.error().stage) {
            case HttpFailureStage::request:
                return fail(std::move(r.error().error).context("HTTP 请求失败"));
            case HttpFailureStage::body:
                return fail(std::move(r.error().error).context("下载数据块失败"));
            case HttpFailureStage::handler:
                // Passed on as it is, so the retry mark set in `on_head` for a 5xx status stays on
                // the error.
                return fail(std::move(r.error().error));
        }
    }
    // Comes before the length check and the rename, so the file is finished under its working
    // name, with the durability asked for, before it can appear at the destination.
    if (auto r = receiver.finish(durability); !r) return fail(std::move(r.error()));
    console().write_out("\n");

    // Any difference counts, too many bytes as well as too few: with 1000 announced and 990
    // received the working file is removed and the destination is left untouched.
    if (receiver.received() != receiver.expected()) {
        std::error_code ignored;
        std::filesystem::remove(working, ignored);
        return fail(format_text("下载不完整: 预期 {} 字节，实际 {} 字节", receiver.expected(), receiver.received()));
    }
    if (auto r = rename_into_place(working, destination, durability); !r)
        return fail(std::move(r.error()).context("重命名临时文件失败"));
    // Set only after the rename has succeeded, so a failed attempt leaves the caller's value as it
    // was. The digest exists here because the same null test switched it on when the receiver was
    // built.
    if (written != nullptr) *written = *receiver.digest();
    print_line(format_text("  下载完成: {}", destination));
    return {};
}

}  // namespace tovik
