// One libcurl connection handle that performs HTTP exchanges for the store
// client. It reports the answer whatever its status; only failures to get an
// answer (or to receive a streamed body) are failures here, classified by kind.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancellation.hpp"
#include "net/transfer_stall.hpp"
#include "store/s3_errors.hpp"
#include "store/s3_request_body.hpp"

namespace tovik {

// Limits that keep a dead server from hanging a command.
struct HttpTransportLimits {
    std::chrono::milliseconds connect_timeout{10'000};
    // Less than `low_speed_bytes` per second for this long ends the transfer.
    std::chrono::seconds low_speed_time{60};
    long low_speed_bytes = 1;
    // An exchange without a request body that moves less than this has
    // stalled: it fails as a timeout. (An upload may wait long for its
    // answer once its body is sent, so the low-speed limit alone guards it.)
    TransferStallLimit stall = transfer_stall_limit();
};

// Receives a successful answer's body piece by piece; false stops the transfer.
using HttpBodySink = std::function<bool(std::string_view)>;

struct HttpExchange {
    std::string method;
    std::string url;  // sent as is: no dot-segment squashing
    std::vector<std::pair<std::string, std::string>> headers;
    S3RequestBody* body = nullptr;
    bool head = false;                           // a HEAD request: no body is expected
    const HttpBodySink* sink = nullptr;          // a 2xx body goes here instead of `HttpReply::body`
    const CancellationToken* cancel = nullptr;   // checked while the transfer runs
    // A 2xx body larger than this (by its Content-Length, else as it arrives)
    // is refused: the transfer stops and fails with `body_too_large`.
    std::optional<std::uint64_t> max_body_bytes;
};

struct HttpReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;                                          // when not streamed to a sink
    std::uint64_t streamed_bytes = 0;

    std::optional<std::string> header(std::string_view lower_name) const;
};

class HttpTransport {
public:
    explicit HttpTransport(HttpTransportLimits limits = {});
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;
    HttpTransport(HttpTransport&& other) noexcept;
    HttpTransport& operator=(HttpTransport&& other) noexcept;

    S3Result<HttpReply> perform(const HttpExchange& exchange);

private:
    void* curl_ = nullptr;
    HttpTransportLimits limits_;
};

}  // namespace tovik
