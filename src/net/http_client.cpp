/*
 * Runs GET requests over one libcurl handle and feeds each response to a handler piece by piece.
 * create fixes the settings that last for the client's life; get checks the URL, points the handle
 * at a Transfer on its own stack and blocks until the transfer ends. Meanwhile the callbacks in
 * Transfer parse header blocks, pass on one head and then the body, and stop on cancellation, a
 * stall or a handler error. What they recorded decides afterwards which failure and which stage
 * get reports.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <charconv>

#include "net/curl_support.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"

namespace tovik {

namespace {

// Checks that a URL is absolute, http or https, with a host, before anything is sent.
Result<void> check_url(const std::string& url) {
    CURLU* handle = curl_url();
    if (!handle) return fail("out of memory");
    // The lambda lets each early return pass through the one curl_url_cleanup below.
    auto result = [&]() -> Result<void> {
        if (auto rc = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
            return fail(format_text("invalid URL {}: {}", url, curl_url_strerror(rc)));
        char* scheme = nullptr;
        char* host = nullptr;
        curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(handle, CURLUPART_HOST, &host, 0);
        const std::string scheme_text = scheme ? to_lower_ascii(scheme) : std::string();
        const bool has_host = host && *host;
        // curl_url_get allocates these strings, so they are released before the checks that may
        // return.
        curl_free(scheme);
        curl_free(host);
        if (scheme_text != "http" && scheme_text != "https")
            return fail(format_text("invalid URL {}: unsupported scheme", url));
        if (!has_host) return fail(format_text("invalid URL {}: no host", url));
        return {};
    }();
    curl_url_cleanup(handle);
    return result;
}

}  // namespace

struct HttpClient::Impl {
    CURL* curl = nullptr;
    TransferStallLimit stall;
    ~Impl() {
        if (curl) curl_easy_cleanup(curl);
    }
};

namespace {

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
    HttpResponseHandler* handler = nullptr;
    const CancellationToken* token = nullptr;
    TransferStallWatch stall_watch;
    bool stalled = false;

    // The header block being received; interim blocks (1xx, followed redirects) are skipped.
    long block_status = 0;
    bool block_has_location = false;
    std::optional<std::uint64_t> block_content_length;
    bool block_chunked = false;
    std::string block_content_type;

    // Divides the transfer in two: before it, body bytes are dropped and failures belong to the
    // request stage; after it, header lines are trailers and failures belong to the body stage.
    bool head_delivered = false;
    // Holds the handler's own error, since a callback can tell libcurl only that it stopped.
    std::optional<Error> handler_error;

    // Clears what the previous block left, so that the length or type of a redirect cannot end up
    // in the final head.
    void start_block(std::string_view status_line) {
        block_status = 0;
        block_has_location = false;
        block_content_length.reset();
        block_chunked = false;
        block_content_type.clear();
        // "HTTP/1.1 200 OK" or "HTTP/2 200"
        auto space = status_line.find(' ');
        if (space == std::string_view::npos) return;
        // Takes the three characters after the first space, "200" in both forms above. If they are
        // no number the status stays 0, and on_header does not deliver the block.
        auto code = status_line.substr(space + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), block_status);
    }

    void header_field(std::string_view line) {
        auto field = split_header_field(line);
        if (!field) return;
        const auto& [name, value] = *field;
        if (name == "location") {
            block_has_location = true;
        } else if (name == "content-length") {
            std::uint64_t n = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // The whole value must be a number: "12, 12" stops at the comma and sets no length.
            if (ec == std::errc() && end == value.data() + value.size()) block_content_length = n;
        } else if (name == "transfer-encoding") {
            block_chunked = to_lower_ascii(value).find("chunked") != std::string::npos;
        } else if (name == "content-type") {
            block_content_type = std::string(value);
        }
    }

    // A 304 counts as final even with a Location, and so does another 3xx without one, since there
    // is nowhere to follow it to.
    bool block_is_interim() const {
        if (block_status >= 100 && block_status < 200) return true;
        return block_status >= 300 && block_status < 400 && block_status != 304 && block_has_location;
    }

    // False stops the transfer.
    bool deliver_head() {
        head_delivered = true;
        HttpResponseHead head;
        head.status = block_status;
        // Chunked coding overrides a Content-Length sent beside it, so the handler sees no length.
        if (!block_chunked) head.content_length = block_content_length;
        head.content_type = block_content_type;
        if (auto r = handler->on_head(head); !r) {
            handler_error = std::move(r.error());
            return false;
        }
        return true;
    }

    // libcurl passes one complete header line per call. Any return value other than n makes it
    // abort the transfer.
    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t n = size * count;
        if (self->head_delivered) return n;  // trailers
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            self->start_block(trim_header_space(line));
        } else if (trim_header_space(line).empty()) {
            // An empty line ends the block, and only now are all its fields known. An interim
            // block is passed over, and the next status line starts afresh.
            if (self->block_status != 0 && !self->block_is_interim() && !self->deliver_head()) return 0;
        } else {
            self->header_field(line);
        }
        return n;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t n = size * count;
        if (!self->head_delivered) return n;  // the body of an interim response
        if (auto r = self->handler->on_body(std::string_view(data, n)); !r) {
            self->handler_error = std::move(r.error());
            return 0;
        }
        return n;
    }

    // libcurl also calls this while no data moves, so a cancellation or stall is noticed on a
    // silent connection. A non-zero result ends the transfer with CURLE_ABORTED_BY_CALLBACK;
    // stalled tells get which of the two causes it was.
    static int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
        auto* self = static_cast<Transfer*>(user);
        if (self->token->is_cancelled()) return 1;
        // Both directions are added up, so bytes sent count as progress too.
        if (self->stall_watch.stalled(static_cast<std::uint64_t>(received + sent))) {
            self->stalled = true;
            return 1;
        }
        return 0;
    }
};

// Tags the failure by kind so that callers need not know libcurl's codes; the code itself is kept
// as a detail. Codes not listed get no tag.
Error transport_error(CURLcode code, const char* detail, bool after_head) {
    Error e(curl_failure_text(code, detail));
    e.set_detail("curl_code", code);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            e.tag(tags::http_timeout);
            break;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
            e.tag(tags::http_connect);
            break;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            // These codes can occur at any point of an exchange, so the tag depends on whether the
            // head had already arrived.
            e.tag(after_head ? tags::http_body : tags::http_connect);
            break;
        default:
            break;
    }
    return e;
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The move operations and the destructor are defined here because unique_ptr needs the complete
// Impl to delete it.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const HttpClientOptions& options) {
    ensure_curl_initialised();
    auto impl = std::make_unique<Impl>();
    impl->curl = curl_easy_init();
    if (!impl->curl) return fail("failed to create a transfer handle");
    impl->stall = options.stall;
    CURL* c = impl->curl;

    bool ok = true;
    // After the first failure the && skips all further calls, so the single test of ok below
    // covers every option.
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(c, option, value) == CURLE_OK; };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, options.max_redirects);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (options.trust_anchor_pem.empty()) {
        set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    } else {
        // CURL_BLOB_COPY makes libcurl keep its own copy, as neither blob nor options need outlive
        // this call. The default CA file and path are cleared so that they do not add to the given
        // anchors.
        curl_blob blob{const_cast<char*>(options.trust_anchor_pem.data()), options.trust_anchor_pem.size(),
                       CURL_BLOB_COPY};
        set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        set(CURLOPT_CAINFO_BLOB, &blob);
    }
    // A limit of zero or less is not set here or below, which leaves libcurl's default in force.
    if (options.total_timeout.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    if (options.connect_timeout.count() > 0)
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    if (options.idle_connection_timeout.count() > 0)
        set(CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_connection_timeout.count()));
    if (!ok) return fail("failed to configure the transfer handle");
    return HttpClient(std::move(impl));
}

std::expected<void, HttpFailure> HttpClient::get(std::string_view url, HttpResponseHandler& handler,
                                                  const CancellationToken& token) {
    // The libcurl calls need a terminated string, which a string_view does not promise.
    const std::string url_text(url);
    if (auto r = check_url(url_text); !r) return std::unexpected(HttpFailure{HttpFailureStage::request, r.error()});
    // A token cancelled beforehand ends the call before anything is sent.
    if (token.is_cancelled())
        return std::unexpected(HttpFailure{HttpFailureStage::request, Error("操作已取消").tag(tags::cancelled)});

    CURL* c = impl_->curl;
    Transfer transfer{.stall_watch = TransferStallWatch(impl_->stall)};
    transfer.handler = &handler;
    transfer.token = &token;
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // Progress reports are off by default; without this line on_progress would not run, and
    // neither cancellation nor stalls would be seen.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode rc = curl_easy_perform(c);
    // The handle outlives errbuf, so it must not keep the pointer after this call returns.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));

    // Comes before the tests of rc, because libcurl reports a refusing callback only as a write
    // error and the handler's reason would be lost.
    if (transfer.handler_error)
        return std::unexpected(HttpFailure{HttpFailureStage::handler, std::move(*transfer.handler_error)});
    // Both conditions are needed: a stall ends with the same code, and a token may be cancelled
    // just as the transfer fails for another reason.
    if (rc == CURLE_ABORTED_BY_CALLBACK && token.is_cancelled()) {
        const auto stage = transfer.head_delivered ? HttpFailureStage::body : HttpFailureStage::request;
        return std::unexpected(HttpFailure{stage, Error("操作已取消").tag(tags::cancelled)});
    }
    if (rc != CURLE_OK) {
        const auto stage = transfer.head_delivered ? HttpFailureStage::body : HttpFailureStage::request;
        // A stall also arrives as an abort by callback, whose libcurl text would not mention the
        // stall, so the watch supplies the message.
        if (transfer.stalled)
            return std::unexpected(HttpFailure{stage, Error(transfer.stall_watch.description()).tag(tags::http_timeout)});
        return std::unexpected(HttpFailure{stage, transport_error(rc, errbuf, transfer.head_delivered)});
    }
    if (!transfer.head_delivered) {
        // A response without a header block of its own (should not happen with HTTP/1.0 and later).
        long status = 0;
        // With this fallback, on_head has run by the time get returns success, even if no header
        // block was delivered.
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        transfer.block_status = status;
        if (!transfer.deliver_head())
            return std::unexpected(HttpFailure{HttpFailureStage::handler, std::move(*transfer.handler_error)});
    }
    return {};
}

}  // namespace tovik
