/*
 * Uploads a local file as one object in the order create, parts, complete.
 * s3_upload_file_multipart obtains the upload id and passes it to upload_parts, which reads and
 * sends one part at a time and collects the ETags that the completion must list. Any failure in
 * upload_parts comes back to the caller function, which aborts the upload and returns the first
 * error.
 */
#include "store/multipart_upload.hpp"

#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "base/console.hpp"
#include "store/content_type.hpp"
#include "base/error.hpp"
#include "files/posix_file.hpp"
#include "base/text_format.hpp"

namespace tovik {

namespace {

// Rounds up: 40 MiB gives 3 parts of 16 MiB, 32 MiB gives 2. It serves the progress line alone, so
// an unreadable size shows as 0 and does not stop the upload.
std::uint64_t part_total(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return 0;
    return (size + multipart_part_size - 1) / multipart_part_size;
}

// Uploads the parts and completes the upload; the caller aborts on failure.
std::expected<void, std::string> upload_parts(S3Client& client, const std::filesystem::path& path,
                                              std::string_view bucket, std::string_view key,
                                              const std::string& upload_id) {
    auto file = open_for_reading(path);
    if (!file) return std::unexpected(format_text("打开文件失败: {}", file.error().outermost()));

    std::vector<S3CompletedPart> parts;
    for (int part_number = 1;; ++part_number) {
        // A new buffer each round, because the last one was moved into upload_part. At most one
        // part's data is held here at a time.
        std::string buffer(multipart_part_size, '\0');
        auto got = read_up_to(file->get(), std::span(reinterpret_cast<unsigned char*>(buffer.data()), buffer.size()));
        if (!got) return std::unexpected(format_text("读取文件失败: {}", got.error().outermost()));
        // Reading nothing is the end of the file. A 32 MiB file sends two full parts and stops on
        // the third read, without an empty part.
        if (*got == 0) break;
        buffer.resize(*got);
        auto etag = client.upload_part(bucket, key, upload_id, part_number, std::move(buffer));
        if (!etag) return std::unexpected(format_text("upload_part {}: {}", part_number, etag.error().description()));
        // The completion must repeat number and ETag of each part; an answer without an ETag is
        // recorded as an empty one.
        parts.push_back({part_number, etag->value_or("")});
        print_line(format_text("    分片 {}/{} 完成", part_number, part_total(path)));
    }

    auto completed = client.complete_multipart_upload(bucket, key, upload_id, parts);
    (void)file->close();
    if (!completed) return std::unexpected(format_text("complete_multipart_upload: {}", completed.error().description()));
    return {};
}

}  // namespace

std::expected<void, std::string> s3_upload_file_multipart(S3Client& client, const std::filesystem::path& path,
                                                          std::string_view bucket, std::string_view key) {
    std::optional<std::string> content_type;
    if (auto type = content_type_for_key(key)) content_type = std::string(*type);
    auto created = client.create_multipart_upload(bucket, key, content_type);
    if (!created) return std::unexpected(format_text("create_multipart_upload: {}", created.error().description()));
    // Without an id there is nothing that could be aborted, so this returns directly.
    if (!*created) return std::unexpected(std::string("create_multipart_upload 未返回 upload_id"));
    const std::string upload_id = std::move(**created);

    auto result = upload_parts(client, path, bucket, key, upload_id);
    if (!result) {
        // Whatever the abort answers, the failure that led here is the one reported.
        (void)client.abort_multipart_upload(bucket, key, upload_id);
    }
    return result;
}

}  // namespace tovik
