// A small blocking HTTP(S) client on libcurl for reading remote files.
//
// Only "http" and "https" are spoken, also on redirects, and redirects are
// capped. TLS peers are always verified, against the system's trust store;
// proxies come from the environment. A response is handed to a handler as its
// head (status, length, type) and then its body in pieces, so that a body is
// never held whole unless the handler wants it. Every transfer honours a
// cancellation token.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "net/transfer_stall.hpp"

namespace tovik {

// Tags of transport failures that a retry may cure.
namespace tags {
inline constexpr std::string_view http_timeout = "http-timeout";  // a time limit of the exchange expired
inline constexpr std::string_view http_connect = "http-connect";  // no connection, or it broke before a response
inline constexpr std::string_view http_body = "http-body";        // the body broke off after the response head
}  // namespace tags

struct HttpClientOptions {
    // From the start of connecting until the body has been read; zero: no limit.
    std::chrono::milliseconds total_timeout{0};
    // Establishing the connection (including TLS); zero: the library's default.
    std::chrono::milliseconds connect_timeout{0};
    // How long an idle connection may wait in the pool for reuse; zero: the library's default.
    std::chrono::seconds idle_connection_timeout{0};
    long max_redirects = 10;
    // A transfer that moves less than this has stalled: it fails as a timeout.
    TransferStallLimit stall = transfer_stall_limit();
    // Tests only: PEM certificates trusted in place of the system's trust store.
    std::string trust_anchor_pem;
};

struct HttpResponseHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // none when absent (for example a chunked body)
    std::string content_type;                     // the raw header value, empty when absent
};

// Receives the final response of a request. An error from either call stops
// the transfer at once and is handed back as a handler failure.
class HttpResponseHandler {
public:
    virtual ~HttpResponseHandler() = default;
    virtual Result<void> on_head(const HttpResponseHead& head) = 0;
    virtual Result<void> on_body(std::string_view bytes) = 0;
};

// Where a request failed: before a response head (request), while its body
// was received (body), or in the handler.
enum class HttpFailureStage { request, body, handler };

struct HttpFailure {
    HttpFailureStage stage;
    Error error;
};

class HttpClient {
public:
    // Fails only when the transfer handle cannot be set up.
    static Result<HttpClient> create(const HttpClientOptions& options);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // GET `url` (an absolute http or https URL with a host) and feed the final
    // response to `handler`.
    std::expected<void, HttpFailure> get(std::string_view url, HttpResponseHandler& handler,
                                         const CancellationToken& token = CancellationToken::none());

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovik
