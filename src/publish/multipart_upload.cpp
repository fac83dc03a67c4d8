/*
 * Uploads a file to S3 in parts read one after another, so the whole file is never loaded at once.
 * The upload is created first, its id goes with each part, and the list of part numbers and ETags
 * gathered on the way completes it. A failure after creation leads to an abort, and the caller
 * receives the message of the step that failed.
 */
#include "publish/multipart_upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "utils/console.hpp"
#include "utils/content_type.hpp"
#include "utils/error.hpp"
#include "utils/text_format.hpp"

namespace tovik {

namespace {

// Owns the descriptor; close resets it to -1, so the destructor does nothing after an explicit
// close.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile() { close(); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool is_open() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Fills `buffer` up to its size or the end of the file, whatever one read returns.
    Result<std::size_t> fill(std::string& buffer) {
        std::size_t got = 0;
        // One read may return less than asked for. Sending such a piece as it is could make an
        // undersized part, which S3 accepts only as the last one.
        while (got < buffer.size()) {
            ssize_t n = ::read(fd_, buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(Error::from_errno(errno));
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

private:
    int fd_ = -1;
};

// Serves the progress line only, where a failed size lookup shows as 0; the upload loop ends by
// what it reads, not by this count.
std::uint64_t part_total(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return 0;
    // Rounds up: with part size P, a file of 2P bytes gives 2 and one of 2P + 1 bytes gives 3.
    return (size + multipart_part_size - 1) / multipart_part_size;
}

// Uploads the parts and completes the upload; the caller aborts on failure.
std::expected<void, std::string> upload_parts(S3Client& client, const std::filesystem::path& path,
                                              std::string_view bucket, std::string_view key,
                                              const std::string& upload_id) {
    ReadOnlyFile file(path);
    if (!file.is_open()) return std::unexpected(format_text("打开文件失败: {}", Error::from_errno(errno).outermost()));

    std::vector<S3CompletedPart> parts;
    for (int part_number = 1;; ++part_number) {
        // Made anew for each part because the upload call takes the buffer by move.
        std::string buffer(multipart_part_size, '\0');
        auto got = file.fill(buffer);
        if (!got) return std::unexpected(format_text("读取文件失败: {}", got.error().outermost()));
        // A file of exactly two parts ends here in the third round, before an empty part is sent.
        if (*got == 0) break;
        // Cuts the last part to the bytes read, or its zero filling would be uploaded too.
        buffer.resize(*got);
        auto etag = client.upload_part(bucket, key, upload_id, part_number, std::move(buffer));
        if (!etag) return std::unexpected(format_text("upload_part {}: {}", part_number, etag.error().description()));
        // Appended in ascending part number, the order S3 requires in the completion request.
        parts.push_back({part_number, etag->value_or("")});
        print_line(format_text("    分片 {}/{} 完成", part_number, part_total(path)));
    }

    auto completed = client.complete_multipart_upload(bucket, key, upload_id, parts);
    file.close();
    if (!completed) return std::unexpected(format_text("complete_multipart_upload: {}", completed.error().description()));
    return {};
}

}  // namespace

std::expected<void, std::string> s3_upload_file_multipart(S3Client& client, const std::filesystem::path& path,
                                                          std::string_view bucket, std::string_view key) {
    // Derived from the key, not from the local path, and set at creation because the later calls
    // carry no content type.
    std::optional<std::string> content_type;
    if (auto type = content_type_for_key(key)) content_type = std::string(*type);
    auto created = client.create_multipart_upload(bucket, key, content_type);
    if (!created) return std::unexpected(format_text("create_multipart_upload: {}", created.error().description()));
    // The call succeeded but gave no id. Without one, no part can be sent and there is nothing to
    // name in an abort, so it returns here.
    if (!*created) return std::unexpected(std::string("create_multipart_upload 未返回 upload_id"));
    const std::string upload_id = std::move(**created);

    auto result = upload_parts(client, path, bucket, key, upload_id);
    // Covers failed reads, parts and completion alike. S3 keeps the parts already stored until an
    // upload is completed or aborted.
    if (!result) {
        // Whatever the abort answers, the failure that led here is the one reported.
        (void)client.abort_multipart_upload(bucket, key, upload_id);
    }
    return result;
}

}  // namespace tovik
