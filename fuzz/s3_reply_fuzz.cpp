// The store client's handling of replies, through the stub transport: any
// status, headers and body (XML listings, multipart answers, error documents)
// for each kind of request.
#include <string>

#include "store/s3_client.hpp"
#include "support/fuzz_support.hpp"
#include "support/stub_transport.hpp"

using namespace tovik;

namespace {

constexpr int statuses[] = {200, 206, 204, 301, 304, 400, 403, 404, 409, 412, 500, 503};

// Takes the status from the first byte, the headers up to the first separator and the body from
// what follows. Without a separator all the remaining text is read as headers and the body is
// empty.
HttpReply reply_from(std::string_view input) {
    HttpReply reply;
    // The cast gives 0 to 255 even where char is signed. With twelve entries, '1' (49) picks index
    // 49 % 12 = 1, status 206.
    reply.status = input.empty() ? 200 : statuses[static_cast<unsigned char>(input[0]) % std::size(statuses)];
    if (!input.empty()) input.remove_prefix(1);
    // Header lines "name: value", then the body.
    const auto parts = fuzz::split_parts(input, 2);
    std::string_view headers = parts[0];
    while (!headers.empty()) {
        const auto end = headers.find('\n');
        const auto line = headers.substr(0, end);
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            // HttpReply::header compares names exactly with a lower-case name, so a capital letter
            // left here would hide the header from it.
            for (char& c : name)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            std::string_view value = line.substr(colon + 1);
            if (value.starts_with(' ')) value.remove_prefix(1);
            reply.headers.emplace_back(std::move(name), std::string(value));
        }
        // The last line has no newline. Going on would make end + 1 wrap to 0, which removes
        // nothing and loops forever.
        if (end == std::string_view::npos) break;
        headers.remove_prefix(end + 1);
    }
    reply.body = std::string(parts[1]);
    return reply;
}

template <class T>
void look_at(const S3Result<T>& result) {
    // Renders failures in both forms, so the error text is also built from arbitrary replies.
    if (!result) {
        (void)result.error().description();
        (void)result.error().to_error().chain();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = fuzz::as_text(data, size);
    if (input.empty()) return 0;
    // This byte picks the request and the next one the status: the input "A1" (65, 49) takes case
    // 65 % 7 = 2 and is answered with 206.
    const unsigned request = static_cast<unsigned char>(input[0]);
    input.remove_prefix(1);
    // Must come before the request below, because the stub answers with whatever reply was stored
    // last.
    fuzz::set_stub_reply(reply_from(input));

    S3Client client(S3ClientConfig{"http://127.0.0.1:9", "AKIDFUZZ", "fuzz-secret", "us-east-1", {}});
    switch (request % 7) {
        case 0: {
            auto page = client.list_objects_v2("bucket", "app/", std::string("token"));
            look_at(page);
            break;
        }
        case 1: look_at(client.create_multipart_upload("bucket", "large/x/00000", std::nullopt)); break;
        case 2:
            look_at(client.complete_multipart_upload("bucket", "large/x/00000", "upload-id",
                                                     {{1, "\"etag-1\""}, {2, "\"etag-2\""}}));
            break;
        case 3: look_at(client.head_object("bucket", "app/ostrax/tovik.json")); break;
        case 4: {
            std::string received;
            HttpBodySink sink = [&](std::string_view piece) {
                received.append(piece);
                return true;
            };
            look_at(client.get_object({"bucket", "app/ostrax/tovik.json", std::string("bytes=0-99"), std::nullopt,
                                       nullptr},
                                      sink));
            break;
        }
        case 5: {
            // A named local, because the request holds only its address and the body must live
            // until the call returns.
            S3BytesBody body(std::string("content"));
            look_at(client.put_object({"bucket", "app/ostrax/tovik.json", &body, std::string("public-read"),
                                       std::nullopt, std::nullopt}));
            break;
        }
        default: look_at(client.upload_part("bucket", "large/x/00000", "upload-id", 1, "part")); break;
    }
    return 0;
}
