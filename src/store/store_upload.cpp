#include "store/store_upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

#include "store/multipart_upload.hpp"
#include "base/clock.hpp"
#include "base/console.hpp"
#include "store/content_type.hpp"
#include "base/error.hpp"
#include "files/posix_file.hpp"
#include "store/store_client.hpp"
#include "base/text_format.hpp"
#include "integrity/sha256.hpp"

namespace tovik {

namespace {

constexpr int max_attempts = 3;

std::optional<std::string> cache_control_for_key(std::string_view key) {
    if (key.ends_with(".json") || key.ends_with(".js")) return std::string("no-cache, max-age=60");
    return std::nullopt;
}

// Runs the attempts; `attempt` makes one and reports its own failure.
template <class Attempt>
bool with_retries(std::string_view key, Attempt attempt) {
    for (int i = 1; i <= max_attempts; ++i) {
        print_line(format_text("   上传: {} (尝试 {}/{})", key, i, max_attempts));
        if (attempt()) {
            print_line(format_text("   文件上传成功: {}", key));
            return true;
        }
        if (i < max_attempts) {
            print_line(format_text("  上传失败，{}秒后重试...", i));
            sleeper().sleep(std::chrono::seconds(i));
        }
    }
    eprint_line(format_text("  文件上传失败: 已达到最大重试次数 ({})", key));
    return false;
}

// Writes the body to a new private file; the name is fresh for each attempt.
Result<std::filesystem::path> write_staging_file(std::string_view body) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(clock().now().time_since_epoch()).count();
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) return fail(Error::from_error_code(ec));
    const std::filesystem::path path =
        dir / format_text("tovik-upload-{}-{}.tmp", static_cast<long long>(::getpid()), nanos < 0 ? 0 : nanos);
    int raw_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw_fd < 0) return fail(Error::from_errno(errno));
    UniqueFd fd(raw_fd);
    auto written = write_all(fd.get(), body);
    if (written) written = fd.close();
    if (!written) {
        ::unlink(path.c_str());
        return fail(std::move(written.error()));
    }
    return path;
}

}  // namespace

bool s3_upload_file(const std::filesystem::path& path, std::string_view bucket, std::string_view key,
                    std::optional<std::string_view> sha256) {
    S3Client client = build_s3_client();

    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > multipart_threshold_bytes) {
        auto done = s3_upload_file_multipart(client, path, bucket, key);
        if (done) return true;
        eprint_line(format_text("  S3分片上传失败: {}", done.error()));
        return false;
    }

    auto body = S3FileBody::open(path);
    if (!body) {
        eprint_line(format_text("  S3上传失败（读取文件）: {}", body.error().description()));
        return false;
    }
    if (sha256) body->declare_sha256(std::string(*sha256));
    S3PutObjectRequest request;
    request.bucket = std::string(bucket);
    request.key = std::string(key);
    request.body = &*body;
    request.acl = "public-read";
    if (auto type = content_type_for_key(key)) request.content_type = std::string(*type);
    request.cache_control = cache_control_for_key(key);
    auto put = client.put_object(request);
    if (!put) {
        eprint_line(format_text("  S3上传失败: {}", put.error().description()));
        return false;
    }
    return true;
}

bool upload_file_with_retries(const std::filesystem::path& path, std::string_view bucket, std::string_view key,
                              std::optional<std::string_view> sha256) {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) size = 0;
    print_line(format_text("  文件大小: {} bytes", static_cast<unsigned long long>(size)));
    return with_retries(key, [&] { return s3_upload_file(path, bucket, key, sha256); });
}

bool upload_bytes_with_retries(std::string_view body, std::string_view bucket, std::string_view key) {
    // Hashed once in memory rather than read back from each staging file.
    const std::string digest = sha256_hex(body);
    return with_retries(key, [&] {
        auto staged = write_staging_file(body);
        if (!staged) {
            eprint_line(format_text("  S3上传失败（写临时文件）: {}", staged.error().outermost()));
            return false;
        }
        const bool ok = s3_upload_file(*staged, bucket, key, digest);
        std::error_code ignored;
        std::filesystem::remove(*staged, ignored);
        return ok;
    });
}

}  // namespace tovik
