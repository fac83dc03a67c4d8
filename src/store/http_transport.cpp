/*
 * Runs one HTTP exchange at a time on a reused libcurl handle. perform resets the handle, sets its
 * options and gives control to curl_easy_perform, which calls back into on_header, on_body,
 * on_read and on_progress. The callbacks share one TransferState on perform's stack; when they
 * stop a transfer they mostly leave a flag there, because libcurl's result code alone does not
 * tell the reason. Afterwards perform tests those flags in a fixed order to choose between the
 * reply and a classified error.
 */
#include "store/http_transport.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <utility>

#include "net/connection_cache.hpp"
#include "net/curl_support.hpp"
#include "base/unicode_text.hpp"

namespace tovik {

namespace {

constexpr long receive_buffer_size = 256 * 1024;
// libcurl's own default: 1 MiB measured about a fifth slower over 4 MiB
// chunk uploads to a local store (and costs a 1 MiB buffer per request).
constexpr long upload_buffer_size = 64 * 1024;
// Error answers are small XML documents; anything beyond this is neither kept
// nor read.
constexpr std::size_t max_error_body = 1024 * 1024;

// The state of one transfer. libcurl hands its address to the callbacks as their user pointer, so
// it has to live until curl_easy_perform returns.
struct TransferState {
    const HttpExchange* exchange = nullptr;
    HttpReply reply;
    bool final_headers_done = false;  // the headers of the final (non-1xx) answer are complete
    bool body_error = false;          // reading the request body failed
    S3Error body_failure;
    bool sink_stopped = false;
    bool cancelled = false;
    std::optional<TransferStallWatch> stall_watch;  // exchanges without a request body
    bool stalled = false;
    bool too_large = false;
};

bool is_success(int status) { return status >= 200 && status <= 299; }

// Takes digits only: "1024" gives 1024, while "", "12a" and a number beyond 64 bits give nothing.
// Nothing means the length is unknown, and on_body's running count then enforces the limit alone.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::uint64_t n = 0;
    const std::string text = std::string(trim_header_space(*value));
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

// libcurl calls this once for each complete header line, line ending included. A return value
// other than size * count makes it fail the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& st = *static_cast<TransferState*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new answer begins (after a 100 Continue, for example): forget the earlier one.
        st.reply.headers.clear();
        st.reply.status = 0;
        // In "HTTP/1.1 200 OK" the first space is at index 8; the digits after it build 2, 20,
        // 200, and the next space ends the loop.
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            int status = 0;
            for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                status = status * 10 + (line[i] - '0');
            st.reply.status = status;
        }
        return size * count;
    }
    // The blank line closes one header block. A 100 block leaves final_headers_done false, since
    // its status is below 200, and the next status line starts afresh.
    if (line == "\r\n" || line == "\n") {
        if (st.reply.status >= 200) st.final_headers_done = true;
        if (st.final_headers_done && is_success(st.reply.status) && st.exchange->max_body_bytes) {
            const auto length = parse_content_length(st.reply.header("content-length"));
            // Refuses by the announced length, before on_body has seen a byte. A length equal to
            // the limit passes.
            if (length && *length > *st.exchange->max_body_bytes) {
                st.too_large = true;
                return 0;
            }
        }
        return size * count;
    }
    // A line that does not split is skipped without failing the transfer. Repeated names are all
    // kept, in the order of arrival.
    if (auto field = split_header_field(line))
        st.reply.headers.emplace_back(std::move(field->first), std::string(field->second));
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& st = *static_cast<TransferState*>(user);
    const size_t n = size * count;
    std::string_view piece(data, n);
    // Tested before the piece is handed on: with a limit of 100, 90 bytes taken and a piece of 20,
    // the sum 110 stops the transfer and the receiver has seen 90. Within one transfer a success
    // body grows either streamed_bytes or body, so their sum is the bytes taken so far.
    if (is_success(st.reply.status) && st.exchange->max_body_bytes &&
        st.reply.streamed_bytes + st.reply.body.size() + n > *st.exchange->max_body_bytes) {
        st.too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // Error answers bypass the sink, so a caller writing an object to disk does not get an error
    // document mixed into it.
    if (st.exchange->sink != nullptr && is_success(st.reply.status)) {
        if (!(*st.exchange->sink)(piece)) {
            st.sink_stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
        st.reply.streamed_bytes += n;
        return n;
    }
    if (!is_success(st.reply.status)) {
        // The inner min keeps the subtraction from wrapping below zero. With 1000000 bytes kept,
        // the room is 48576; a piece of 60000 is cut to that and the transfer ends.
        std::size_t room = max_error_body - std::min(max_error_body, st.reply.body.size());
        st.reply.body.append(piece.substr(0, std::min(room, n)));
        // What is kept is full: the rest is not waited for (the error answer is handed on as it stands).
        if (n > room) return CURL_WRITEFUNC_ERROR;
        return n;
    }
    st.reply.body.append(piece);
    return n;
}

// Supplies the next piece of the request body; returning 0 tells libcurl that the body has ended.
// The read error is stored because the abort code carries no cause, and perform puts it into its
// own error.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto& st = *static_cast<TransferState*>(user);
    auto got = st.exchange->body->read(buffer, size * count);
    if (!got) {
        st.body_error = true;
        st.body_failure = got.error();
        return CURL_READFUNC_ABORT;
    }
    return *got;
}

// libcurl also calls this while no data moves, so a cancellation is noticed on a silent
// connection. A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto& st = *static_cast<TransferState*>(user);
    if (st.exchange->cancel != nullptr && st.exchange->cancel->is_cancelled()) {
        st.cancelled = true;
        return 1;
    }
    if (st.stall_watch && st.stall_watch->stalled(static_cast<std::uint64_t>(received + sent))) {
        st.stalled = true;
        return 1;
    }
    return 0;
}

// Refines the curl code by the system's errno where one code covers several faults:
// CURLE_RECV_ERROR with EPIPE is a broken pipe, with any errno not named here a reset connection.
S3StreamFault stream_fault_of(CURLcode code, long os_errno) {
    switch (code) {
        case CURLE_PARTIAL_FILE: return S3StreamFault::unexpected_eof;
        case CURLE_OPERATION_TIMEDOUT: return S3StreamFault::timed_out;
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP2:
        case CURLE_SSL_CONNECT_ERROR:
            if (os_errno == ECONNABORTED) return S3StreamFault::connection_aborted;
            if (os_errno == EPIPE) return S3StreamFault::broken_pipe;
            return S3StreamFault::connection_reset;
        case CURLE_SEND_ERROR: return S3StreamFault::broken_pipe;
        default: return S3StreamFault::other;
    }
}

// Classifies a failure that came before the final headers. Codes not named here, such as a failed
// name lookup or connection, count as dispatch failures; so does an abort by cancellation, which
// the error's cancelled flag tells apart.
S3FailureKind request_failure_kind(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return S3FailureKind::timeout;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_NOT_BUILT_IN:
            return S3FailureKind::construction_failure;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_TOO_MANY_REDIRECTS:
            return S3FailureKind::response_error;
        default: return S3FailureKind::dispatch_failure;
    }
}

}  // namespace

// The comparison is exact, so the name must be passed in lower case. The first match wins, and a
// header with an empty value still counts as present.
std::optional<std::string> HttpReply::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers)
        if (name == lower_name) return value;
    return std::nullopt;
}

HttpTransport::HttpTransport(HttpTransportLimits limits) : limits_(limits) {
    // The library's global setup has to come before the first handle is made. A failed
    // curl_easy_init leaves a null handle, which perform reports.
    ensure_curl_initialised();
    curl_ = curl_easy_init();
}

// The source is left with a null handle, so its destructor frees nothing and its perform returns
// an error.
HttpTransport::HttpTransport(HttpTransport&& other) noexcept
    : curl_(std::exchange(other.curl_, nullptr)), limits_(other.limits_) {}

HttpTransport& HttpTransport::operator=(HttpTransport&& other) noexcept {
    // Without this test a self-assignment would free the handle and then keep the freed pointer.
    if (this != &other) {
        if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
        curl_ = std::exchange(other.curl_, nullptr);
        limits_ = other.limits_;
    }
    return *this;
}

HttpTransport::~HttpTransport() {
    if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

// Blocks until the transfer ends. The exchange's body, sink and cancel pointers are borrowed for
// that time, and the single handle rules out two exchanges at once on the same transport.
S3Result<HttpReply> HttpTransport::perform(const HttpExchange& exchange) {
    CURL* curl = static_cast<CURL*>(curl_);
    if (curl == nullptr) return std::unexpected(make_s3_error(S3FailureKind::construction_failure, "no HTTP handle"));
    curl_easy_reset(curl);  // keeps the open connection for the next request
    // Connections outlive this handle in the process's pool, for the next client of the same endpoint.
    curl_easy_setopt(curl, CURLOPT_SHARE, static_cast<CURLSH*>(shared_connection_cache()));

    TransferState st;
    st.exchange = &exchange;
    if (exchange.body == nullptr) st.stall_watch.emplace(limits_.stall);
    char error_buffer[CURL_ERROR_SIZE] = {0};

    struct curl_slist* headers = nullptr;
    // curl_slist_append copies the string, so the temporary may go at once; the list itself is
    // freed after the transfer.
    for (const auto& [name, value] : exchange.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // No Expect: 100-continue pause, no default headers that were not signed.
    headers = curl_slist_append(headers, "Expect:");
    // A name with nothing after its colon tells libcurl to leave that header out.
    headers = curl_slist_append(headers, "Accept:");
    if (exchange.body != nullptr) {
        bool has_type = false;
        // Names are compared in lower case, so a caller's "Content-Type" in any spelling keeps the
        // suppressing entry from being added.
        for (const auto& [name, value] : exchange.headers) has_type |= to_lower_ascii(name) == "content-type";
        if (!has_type) headers = curl_slist_append(headers, "Content-Type:");
    }

    curl_easy_setopt(curl, CURLOPT_URL, exchange.url.c_str());
    // Without this libcurl would squash "/../" and "/./" in a key, and the path sent would no
    // longer be the path that was signed.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A signature covers one host and path, so a redirect is handed back as the answer instead of
    // being followed.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "tovik/" TOVIK_VERSION);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits_.low_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.low_speed_time.count()));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receive_buffer_size);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, upload_buffer_size);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &st);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &st);
    // Progress calls are off by default; without this neither cancellation nor the stall watch
    // would work.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &st);

    // A HEAD answer may announce a Content-Length that no body follows; NOBODY keeps libcurl from
    // waiting for it.
    if (exchange.head) {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (exchange.body != nullptr) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &st);
        // The known size goes out as Content-Length; without it an HTTP/1.1 upload would be sent
        // in chunked encoding.
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(exchange.body->size()));
    }
    // The options above already imply GET, HEAD or PUT. Other methods replace just the method
    // word: a POST with a body runs as an upload named POST, a DELETE without one as a GET named
    // DELETE.
    if (exchange.method != "GET" && !(exchange.head && exchange.method == "HEAD") &&
        !(exchange.body != nullptr && exchange.method == "PUT"))
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());

    CURLcode rc = curl_easy_perform(curl);
    long os_errno = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
    // Stays 0 when a kept connection was reused. Failed transfers are counted too.
    long opened = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &opened);
    count_request(static_cast<std::uint64_t>(opened > 0 ? opened : 0));
    curl_slist_free_all(headers);

    if (rc == CURLE_OK) return std::move(st.reply);

    // Comes first because the final headers are complete by then, and the general branch below
    // would report a plain write failure.
    if (st.too_large) {
        S3Error e = make_s3_error(S3FailureKind::response_error,
                                  "the answer's body is larger than " + std::to_string(*exchange.max_body_bytes) + " bytes");
        e.http_status = st.reply.status;
        e.body_too_large = true;
        return std::unexpected(std::move(e));
    }
    // A stalled transfer counts as one that timed out.
    if (st.stalled) rc = CURLE_OPERATION_TIMEDOUT;
    std::string cause = st.stalled ? st.stall_watch->description() : curl_failure_text(rc, error_buffer);
    // Tested before the headers, so an unreadable body is named as the cause even if the server
    // has already answered.
    if (st.body_error) {
        S3Error e = make_s3_error(S3FailureKind::dispatch_failure, "request body: " + st.body_failure.cause);
        return std::unexpected(std::move(e));
    }
    // The answer's headers came: a failure now is a failure of its body.
    if (st.final_headers_done) {
        if (!is_success(st.reply.status)) return std::move(st.reply);  // an error answer, cut short
        // The kind depends on whether the body was being streamed; stream_fault is filled only
        // then, for a caller that decides by the sort of break.
        S3Error e = make_s3_error(exchange.sink != nullptr ? S3FailureKind::streaming_error
                                                           : S3FailureKind::response_error,
                                  st.sink_stopped ? "the receiver stopped the transfer" : cause);
        e.http_status = st.reply.status;
        if (exchange.sink != nullptr) e.stream_fault = stream_fault_of(rc, os_errno);
        e.cancelled = st.cancelled;
        return std::unexpected(std::move(e));
    }
    // No final headers arrived, so the curl code alone decides the kind: a stall is a timeout
    // here, a refused connection a dispatch failure.
    S3Error e = make_s3_error(request_failure_kind(rc), cause);
    e.cancelled = st.cancelled;
    return std::unexpected(std::move(e));
}

}  // namespace tovik
