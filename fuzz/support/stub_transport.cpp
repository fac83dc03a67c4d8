/*
 * Answers HTTP exchanges from one stored reply instead of a connection. set_stub_reply replaces
 * the function-local static, and each perform call works on a copy of it, so one stored reply can
 * serve several exchanges.
 */
#include "support/stub_transport.hpp"

#include <utility>

namespace tovik {

namespace {
HttpReply& stub_reply() {
    static HttpReply reply;
    return reply;
}
}  // namespace

namespace fuzz {
void set_stub_reply(HttpReply reply) { stub_reply() = std::move(reply); }
}  // namespace fuzz

std::optional<std::string> HttpReply::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers)
        if (name == lower_name) return value;
    return std::nullopt;
}

HttpTransport::HttpTransport(HttpTransportLimits limits) : limits_(limits) {}
HttpTransport::HttpTransport(HttpTransport&& other) noexcept : curl_(nullptr), limits_(other.limits_) {}
HttpTransport& HttpTransport::operator=(HttpTransport&& other) noexcept {
    limits_ = other.limits_;
    return *this;
}
HttpTransport::~HttpTransport() { (void)curl_; }  // no connection handle here

S3Result<HttpReply> HttpTransport::perform(const HttpExchange& exchange) {
    HttpReply reply = stub_reply();
    const bool success = reply.status >= 200 && reply.status <= 299;
    // A HEAD exchange has no body, and this is decided before the sink is considered.
    if (exchange.head) {
        reply.body.clear();
    } else if (success && exchange.sink != nullptr) {
        // Delivered in two pieces, as a connection may.
        const std::string_view body = reply.body;
        // A body of 5 bytes arrives as 2 and 3; one of 1 byte splits into 0 and 1, and the empty
        // piece is not delivered.
        const std::size_t half = body.size() / 2;
        for (std::string_view piece : {body.substr(0, half), body.substr(half)}) {
            if (!piece.empty() && !(*exchange.sink)(piece))
                return std::unexpected(make_s3_error(S3FailureKind::streaming_error, "the receiver stopped"));
            reply.streamed_bytes += piece.size();
        }
        // The sink has the bytes now. A reply outside 2xx skips this branch and keeps its body,
        // even when there is a sink.
        reply.body.clear();
    }
    return reply;
}

}  // namespace tovik
