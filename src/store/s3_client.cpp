/*
 * Turns object-store operations into signed HTTP requests and their answers into typed results.
 * Each operation checks its names, fills a Call and passes it to execute, which parses the
 * endpoint, hashes the body, signs, sends through the one transport and turns any status outside
 * 200 to 299 into a service error. Operations that expect XML then parse the reply, where a
 * success status can still carry an error document. Failures found before sending use the same
 * S3Error type, told apart by kind.
 */
#include "store/s3_client.hpp"

#include <pugixml.hpp>

#include <charconv>
#include <expected>

#include "base/clock.hpp"
#include "store/document_size.hpp"
#include "store/s3_sigv4.hpp"
#include "base/unicode_text.hpp"

namespace tovik {

namespace {

constexpr std::size_t max_error_message = 1000;

// The object's ETag as a version to name in If-Match, or none: an empty
// header and an entity tag without characters ("" or W/"") name no version.
std::optional<std::string> object_version_etag(const HttpReply& reply) {
    auto etag = reply.header("etag");
    if (!etag) return std::nullopt;
    const auto first = etag->find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    // The blanks are left out for the comparison only. With a blank on both sides of a quoted abc,
    // first is 1 and the last index 5, so 5 characters remain.
    const std::string_view tag = std::string_view(*etag).substr(first, etag->find_last_not_of(" \t") - first + 1);
    if (tag == "\"\"" || tag == "W/\"\"") return std::nullopt;
    // The header goes back as it was received, quotes included, so that it can be sent again in
    // If-Match.
    return etag;
}

struct ParsedEndpoint {
    std::string origin;       // scheme://host[:port]
    std::string host_header;  // host[:port], the port only when not the scheme's default
    std::string base_path;    // "" or "/base" without a trailing "/"
};

// Splits the configured address into the parts that signing and sending need. An https endpoint
// continuing "HOST:443/base/" gives an origin ending in "host:443", the host header "host" and the
// base path "/base". The path keeps its case, the host does not.
std::expected<ParsedEndpoint, std::string> parse_endpoint(std::string_view endpoint) {
    std::string lower = to_lower_ascii(endpoint);
    std::string scheme;
    if (lower.starts_with("http://")) scheme = "http";
    else if (lower.starts_with("https://")) scheme = "https";
    else return std::unexpected("the endpoint is not an http:// or https:// address");
    // Skips the scheme and "://": 8 characters for https, 7 for http.
    std::string_view rest = endpoint.substr(scheme.size() + 3);
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view path = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // Request paths are appended to the base path and the query is added later, so a query or
    // fragment here would end up in the middle of the URL.
    if (path.find_first_of("?#") != std::string_view::npos)
        return std::unexpected("the endpoint carries a query or a fragment");
    if (authority.find('@') != std::string_view::npos)
        return std::unexpected("the endpoint carries user information");

    std::string_view host = authority;
    std::string_view port;
    // A bracketed host holds colons of its own, so the port is looked for after the bracket:
    // "[a:b]:9000" gives the host "[a:b]" and the port "9000".
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected("the endpoint's host is malformed");
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::unexpected("the endpoint's host is malformed");
            port = after.substr(1);
        }
    } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || host == "[]") return std::unexpected("the endpoint has no host");
    // from_chars would stop at the first other character and take "80a" as 80, so the digits are
    // checked beforehand.
    for (char c : port)
        if (c < '0' || c > '9') return std::unexpected("the endpoint's port is not a number");
    unsigned port_number = 0;
    // An empty port, as in "host:", counts as no port. Zero, values above 65535 and numbers too
    // large for the type are refused.
    if (!port.empty()) {
        auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), port_number);
        if (ec != std::errc() || port_number == 0 || port_number > 65535)
            return std::unexpected("the endpoint's port is out of range");
    }

    ParsedEndpoint out;
    std::string host_lower = to_lower_ascii(host);
    const unsigned default_port = scheme == "https" ? 443 : 80;
    out.host_header = host_lower;
    // The default port is left out because this text is both signed and sent as the Host header,
    // and the two sides must form it alike. The origin may keep the port, as it only tells where
    // to connect.
    if (!port.empty() && port_number != default_port) out.host_header += ":" + std::to_string(port_number);
    out.origin = scheme + "://" + host_lower + (port.empty() ? "" : ":" + std::to_string(port_number));
    // Request paths begin with "/", so a slash left here would be doubled in the URL and in the
    // signature.
    out.base_path = std::string(path);
    while (!out.base_path.empty() && out.base_path.back() == '/') out.base_path.pop_back();
    return out;
}

// Limits text taken from an answer. The result can be three bytes longer than max, because the
// dots are added after the cut.
std::string truncated(std::string text, std::size_t max) {
    if (text.size() > max) {
        // Cut on a character boundary.
        std::size_t cut = max;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
        text += "...";
    }
    return text;
}

// pugixml returns a null node for a missing child and an empty string for its text, so an absent
// element reads as empty.
std::string child_text(const pugi::xml_node& node, const char* name) {
    return node.child(name).text().as_string();
}

// Code, message and request id of an error document (`<Error>` root).
void read_error_document(const pugi::xml_node& error, S3Error& e) {
    e.code = truncated(child_text(error, "Code"), 200);
    e.message = truncated(child_text(error, "Message"), max_error_message);
    // Replaced only when the document has an id, so that the one from the headers is not lost.
    if (auto id = child_text(error, "RequestId"); !id.empty()) e.request_id = truncated(id, 200);
}

std::string request_id_of(const HttpReply& reply) {
    if (auto id = reply.header("x-amz-request-id")) return *id;
    if (auto id = reply.header("x-amzn-requestid")) return *id;
    return {};
}

// The code an answer without an error document stands for (a HEAD answer has no body).
std::string code_for_status(int status) {
    switch (status) {
        case 304: return "NotModified";
        case 400: return "BadRequest";
        case 403: return "Forbidden";
        case 404: return "NotFound";
        case 412: return "PreconditionFailed";
        // Other statuses leave the code empty; the error still carries the status number.
        default: return {};
    }
}

// Fills the error from the headers first, then from an error document, then by status. A body that
// does not parse or has another root adds nothing, so the error of a HEAD request, or a proxy's
// page, is still classified by its status.
S3Error service_error_from(const HttpReply& reply) {
    S3Error e;
    e.kind = S3FailureKind::service_error;
    e.http_status = reply.status;
    e.request_id = truncated(request_id_of(reply), 200);
    pugi::xml_document doc;
    if (!reply.body.empty() && doc.load_buffer(reply.body.data(), reply.body.size())) {
        if (auto error = doc.child("Error")) read_error_document(error, e);
    }
    if (e.code.empty()) e.code = code_for_status(reply.status);
    return e;
}

// For an answer that arrived but cannot be used: the kind is response_error, and status and
// request id are kept for the report.
S3Error response_error(const HttpReply& reply, std::string cause) {
    S3Error e = make_s3_error(S3FailureKind::response_error, std::move(cause));
    e.http_status = reply.status;
    e.request_id = truncated(request_id_of(reply), 200);
    return e;
}

// Parses an XML reply body; an `<Error>` document is a service error even with status 200.
S3Result<pugi::xml_document*> parse_reply(const HttpReply& reply, pugi::xml_document& doc, const char* root) {
    // A text of blanks alone (a key " ", say) is kept, not dropped as layout.
    if (!doc.load_buffer(reply.body.data(), reply.body.size(), pugi::parse_default | pugi::parse_ws_pcdata_single))
        return std::unexpected(response_error(reply, "the reply is not a valid XML document"));
    // Tested before the expected root: an error document lacks that root and would otherwise be
    // reported as a malformed reply.
    if (auto error = doc.child("Error")) {
        S3Error e = service_error_from(reply);
        read_error_document(error, e);
        return std::unexpected(std::move(e));
    }
    if (!doc.child(root)) return std::unexpected(response_error(reply, std::string("the reply has no ") + root));
    // Points to the caller's own document, so nodes taken from it live as long as that object
    // does.
    return &doc;
}

// An unusable length means unknown, not a failure. The type is signed, so "-1" parses and is
// turned away by the v < 0 test; "12 " fails because a character is left over.
std::optional<std::int64_t> parse_length(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    if (ec != std::errc() || p != text->data() + text->size() || v < 0) return std::nullopt;
    return v;
}

// ETags usually come with their quotes, which are escaped here along with the characters that
// would break the XML.
std::string xml_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// An object request needs both names: without the key "/bucket/" would address
// the bucket itself (a HEAD would find the bucket, a PUT create one), and
// without the bucket the path would name the service's root.
S3Result<void> check_address(std::string_view bucket, std::optional<std::string_view> key) {
    // An absent key marks a request about the bucket itself, such as a listing, and is accepted; a
    // key that is present but empty is refused.
    const char* missing = bucket.empty() ? "the bucket is empty" : key && key->empty() ? "the key is empty" : nullptr;
    if (missing != nullptr) return std::unexpected(make_s3_error(S3FailureKind::construction_failure, missing));
    return {};
}

}  // namespace

// Puts the bucket in the path rather than in the host name. The result is already encoded and must
// not be encoded again; execute uses the same text for the signature and the URL.
std::string s3_object_path(std::string_view bucket, std::string_view key) {
    return "/" + sigv4_uri_encode(bucket, false) + "/" + sigv4_uri_encode(key, true);
}

// The limits are read from config_, since the parameter has been moved from by then. This relies
// on config_ being declared before transport_ in the class.
S3Client::S3Client(S3ClientConfig config) : config_(std::move(config)), transport_(config_.limits) {}

// The single way out for every request of this class. The endpoint is parsed on each call, so a
// malformed one shows up here as a construction failure and not when the client is made. Callers
// receive replies with a status from 200 to 299 only.
S3Result<HttpReply> S3Client::execute(const Call& call) {
    auto endpoint = parse_endpoint(config_.endpoint);
    if (!endpoint) return std::unexpected(make_s3_error(S3FailureKind::construction_failure, endpoint.error()));

    std::string payload_hash(empty_payload_sha256);
    S3BytesBody empty_body("");
    S3RequestBody* body = call.body;
    // A PUT or POST without content still needs a body object, so that the transport sends it as
    // an upload of length 0. Creating a multipart upload takes this route. The object stands at
    // function scope because the transport reads it until the exchange ends.
    if (body == nullptr && (call.method == "PUT" || call.method == "POST")) body = &empty_body;
    if (body != nullptr) {
        // A digest known beforehand spares a full read of the body; it then only has to be set
        // back to its start.
        if (const auto& declared = body->declared_sha256()) {
            if (auto at_start = body->rewind(); !at_start)
                return std::unexpected(make_s3_error(S3FailureKind::dispatch_failure, "request body: " + at_start.error().cause));
            payload_hash = *declared;
        } else {
            // Reading the body for its signature is the first step of sending it.
            auto hash = body->payload_sha256();
            if (!hash)
                return std::unexpected(make_s3_error(S3FailureKind::dispatch_failure, "request body: " + hash.error().cause));
            payload_hash = std::move(*hash);
        }
    }

    SigV4Request sig_request;
    sig_request.method = call.method;
    // The same string is signed here and put into the URL below. If the two were built apart, any
    // difference in encoding would make the store reject the signature.
    sig_request.canonical_uri = endpoint->base_path + call.path;
    sig_request.query = call.query;
    sig_request.payload_sha256 = payload_hash;
    // One reading of the clock serves both the date header and the signature; two readings could
    // fall on either side of a second and disagree.
    const auto now = clock().now();
    sig_request.headers = {{"host", endpoint->host_header},
                           {"x-amz-content-sha256", payload_hash},
                           {"x-amz-date", sigv4_amz_date(now)}};
    // The caller's headers join the request before it is signed, so conditions and content type
    // are passed to the signer too.
    for (const auto& h : call.headers) sig_request.headers.push_back(h);
    SigV4Signature sig = sigv4_sign(sig_request, {config_.access_key, config_.secret_key},
                                    {config_.region, call.service, now});

    HttpExchange exchange;
    exchange.method = call.method;
    exchange.url = endpoint->origin + sig_request.canonical_uri;
    // The query is sent in its canonical form, so its order and encoding agree with what a SigV4
    // server computes.
    if (!call.query.empty()) exchange.url += "?" + sigv4_canonical_query(call.query);
    exchange.headers = std::move(sig_request.headers);
    // Added after signing, since the signature cannot cover itself. The headers were moved out of
    // sig_request just before, so they must not be read from it any more.
    exchange.headers.emplace_back("Authorization", std::move(sig.authorization));
    exchange.body = body;
    exchange.head = call.head;
    exchange.sink = call.sink;
    exchange.cancel = call.cancel;
    // An answer read whole into memory (a listing page, a multipart answer)
    // is a document like any other; a streamed one has the caller's limit,
    // and the length a HEAD answer gives is the object's, not its own.
    exchange.max_body_bytes = call.sink != nullptr || call.head ? call.max_body_bytes
                                                                : call.max_body_bytes.value_or(max_document_bytes);

    auto reply = transport_.perform(exchange);
    if (!reply) return reply;
    // The transport does not follow redirects, so a 3xx ends here as a service error, just like a
    // 404 or a 500.
    if (reply->status < 200 || reply->status > 299) return std::unexpected(service_error_from(*reply));
    return reply;
}

// Sends a request the caller has put together. The names are not checked and the path is used as
// given, so it must already be encoded. Without a sink the answer is collected in memory, up to
// max_document_bytes.
S3Result<HttpReply> S3Client::send(const S3SignedRequest& request) {
    Call call;
    call.method = request.method;
    call.service = request.service;
    call.path = request.path;
    call.query = request.query;
    call.headers = request.headers;
    call.body = request.body;
    call.head = request.method == "HEAD";
    return execute(call);
}

// Asks for an object's metadata without its content. A missing object comes back as a service
// error whose code is "NotFound", derived from the status, because a HEAD answer has no error
// document.
S3Result<S3HeadObjectOutput> S3Client::head_object(std::string_view bucket, std::string_view key,
                                                   const CancellationToken* cancel) {
    if (auto address = check_address(bucket, key); !address) return std::unexpected(address.error());
    Call call;
    call.method = "HEAD";
    call.path = s3_object_path(bucket, key);
    call.head = true;
    call.cancel = cancel;
    auto reply = execute(call);
    if (!reply) return std::unexpected(reply.error());
    S3HeadObjectOutput out;
    // Left empty when the header is missing or malformed, so callers must be ready for an unknown
    // size.
    out.content_length = parse_length(reply->header("content-length"));
    out.etag = object_version_etag(*reply);
    out.content_type = reply->header("content-type");
    return out;
}

// Streams the object into the sink and returns its metadata once the body is complete. After a
// failure the sink may already have received a part of the body.
S3Result<S3GetObjectOutput> S3Client::get_object(const S3GetObjectRequest& request, const HttpBodySink& sink) {
    if (auto address = check_address(request.bucket, request.key); !address) return std::unexpected(address.error());
    Call call;
    call.method = "GET";
    call.path = s3_object_path(request.bucket, request.key);
    if (request.range) call.headers.emplace_back("range", *request.range);
    // Ties a ranged read to one version: if the object has changed meanwhile, the store answers
    // 412 and no bytes of the new version are mixed in.
    if (request.if_match) call.headers.emplace_back("if-match", *request.if_match);
    call.sink = &sink;
    call.cancel = request.cancel;
    // Without a limit from the caller a streamed object is not bounded, unlike answers read into
    // memory.
    call.max_body_bytes = request.max_bytes;
    auto reply = execute(call);
    if (!reply) return std::unexpected(reply.error());
    S3GetObjectOutput out;
    // Lets the caller tell 206, a range that was honoured, from 200, where the store sent the
    // whole object.
    out.status = reply->status;
    out.content_length = parse_length(reply->header("content-length"));
    out.etag = object_version_etag(*reply);
    out.content_range = reply->header("content-range");
    out.bytes_received = reply->streamed_bytes;
    return out;
}

// Stores an object in a single request. A failed condition comes back as a service error with
// status 412. A null body stores an empty object.
S3Result<void> S3Client::put_object(const S3PutObjectRequest& request) {
    if (auto address = check_address(request.bucket, request.key); !address) return std::unexpected(address.error());
    Call call;
    call.method = "PUT";
    call.path = s3_object_path(request.bucket, request.key);
    call.body = request.body;
    if (request.acl) call.headers.emplace_back("x-amz-acl", *request.acl);
    if (request.content_type) call.headers.emplace_back("content-type", *request.content_type);
    if (request.cache_control) call.headers.emplace_back("cache-control", *request.cache_control);
    if (request.if_match) call.headers.emplace_back("if-match", *request.if_match);
    // "*" matches any existing version, so the write succeeds only if the key does not exist yet.
    if (request.if_none_match_any) call.headers.emplace_back("if-none-match", "*");
    auto reply = execute(call);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

// Fetches one page. To list everything, the caller repeats the call with next_continuation_token
// for as long as is_truncated is set.
S3Result<S3ListObjectsPage> S3Client::list_objects_v2(std::string_view bucket, std::string_view prefix,
                                                      const std::optional<std::string>& continuation_token) {
    if (auto address = check_address(bucket, std::nullopt); !address) return std::unexpected(address.error());
    Call call;
    call.method = "GET";
    call.path = "/" + sigv4_uri_encode(bucket, false);
    call.query = {{"list-type", "2"}, {"prefix", std::string(prefix)}};
    if (continuation_token) call.query.emplace_back("continuation-token", *continuation_token);
    auto reply = execute(call);
    if (!reply) return std::unexpected(reply.error());

    pugi::xml_document doc;
    auto parsed = parse_reply(*reply, doc, "ListBucketResult");
    if (!parsed) return std::unexpected(parsed.error());
    const pugi::xml_node result = doc.child("ListBucketResult");
    S3ListObjectsPage page;
    // Keys are kept in the order of the reply; an entry without a Key element is passed over.
    for (auto contents : result.children("Contents"))
        if (auto key = contents.child("Key")) page.keys.emplace_back(key.text().as_string());
    if (auto truncated_node = result.child("IsTruncated")) {
        std::string value = to_lower_ascii(trim_unicode(truncated_node.text().as_string()));
        // An unclear value is refused, because taking it as false would end the listing early and
        // make keys seem absent.
        if (value != "true" && value != "false")
            return std::unexpected(response_error(*reply, "IsTruncated is neither true nor false"));
        page.is_truncated = value == "true";
    }
    if (auto token = result.child("NextContinuationToken")) page.next_continuation_token = token.text().as_string();
    return page;
}

// Returns the id that the later part, complete and abort calls must name. The outer result tells
// whether the request succeeded; an empty inner value means that it did but no id was given.
S3Result<std::optional<std::string>> S3Client::create_multipart_upload(
    std::string_view bucket, std::string_view key, const std::optional<std::string>& content_type) {
    if (auto address = check_address(bucket, key); !address) return std::unexpected(address.error());
    Call call;
    call.method = "POST";
    call.path = s3_object_path(bucket, key);
    call.query = {{"uploads", ""}};
    if (content_type) call.headers.emplace_back("content-type", *content_type);
    auto reply = execute(call);
    if (!reply) return std::unexpected(reply.error());
    // Tested before parsing, since an empty body would otherwise be reported as invalid XML.
    if (trim_unicode(reply->body).empty()) return std::optional<std::string>{};
    pugi::xml_document doc;
    auto parsed = parse_reply(*reply, doc, "InitiateMultipartUploadResult");
    if (!parsed) return std::unexpected(parsed.error());
    auto id = doc.child("InitiateMultipartUploadResult").child("UploadId");
    if (!id) return std::optional<std::string>{};
    return std::optional<std::string>(id.text().as_string());
}

// Sends one part and returns its ETag for the completion. The body is moved into part, which lives
// until execute returns, so hashing and sending read the same bytes.
S3Result<std::optional<std::string>> S3Client::upload_part(std::string_view bucket, std::string_view key,
                                                           std::string_view upload_id, int part_number,
                                                           std::string body) {
    if (auto address = check_address(bucket, key); !address) return std::unexpected(address.error());
    S3BytesBody part(std::move(body));
    Call call;
    call.method = "PUT";
    call.path = s3_object_path(bucket, key);
    call.query = {{"partNumber", std::to_string(part_number)}, {"uploadId", std::string(upload_id)}};
    call.body = &part;
    auto reply = execute(call);
    if (!reply) return std::unexpected(reply.error());
    // Taken unchanged from the header, not through object_version_etag: the completion has to
    // repeat exactly what the store said.
    return reply->header("etag");
}

// Asks the store to join the parts. They are written in the order of the vector, and S3 expects
// ascending part numbers, so the caller must supply them that way.
S3Result<void> S3Client::complete_multipart_upload(std::string_view bucket, std::string_view key,
                                                   std::string_view upload_id,
                                                   const std::vector<S3CompletedPart>& parts) {
    if (auto address = check_address(bucket, key); !address) return std::unexpected(address.error());
    std::string xml = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
    for (const auto& part : parts)
        xml += "<Part><ETag>" + xml_escape(part.etag) + "</ETag><PartNumber>" + std::to_string(part.part_number) +
               "</PartNumber></Part>";
    xml += "</CompleteMultipartUpload>";
    S3BytesBody body(std::move(xml));
    Call call;
    call.method = "POST";
    call.path = s3_object_path(bucket, key);
    call.query = {{"uploadId", std::string(upload_id)}};
    call.body = &body;
    auto reply = execute(call);
    if (!reply) return std::unexpected(reply.error());
    // The store may answer 200 and report the failure in the body.
    pugi::xml_document doc;
    // An empty or unparsable body after a success status counts as completed; only an error
    // document turns it into a failure. parse_reply is stricter, as its callers need data from the
    // reply.
    if (!trim_unicode(reply->body).empty() && doc.load_buffer(reply->body.data(), reply->body.size())) {
        if (auto error = doc.child("Error")) {
            S3Error e = service_error_from(*reply);
            read_error_document(error, e);
            return std::unexpected(std::move(e));
        }
    }
    return {};
}

// Tells the store to discard the upload and the parts it holds. The usual answer is 204 without a
// body, which execute accepts as a success.
S3Result<void> S3Client::abort_multipart_upload(std::string_view bucket, std::string_view key,
                                                std::string_view upload_id) {
    if (auto address = check_address(bucket, key); !address) return std::unexpected(address.error());
    Call call;
    call.method = "DELETE";
    call.path = s3_object_path(bucket, key);
    call.query = {{"uploadId", std::string(upload_id)}};
    auto reply = execute(call);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

}  // namespace tovik
