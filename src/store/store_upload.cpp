#include "store/store_upload.hpp"

#include <chrono>
#include <optional>
#include <system_error>

#include "store/multipart_upload.hpp"
#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/environment.hpp"
#include "store/content_type.hpp"
#include "base/error.hpp"
#include "files/held_working_entry.hpp"
#include "files/posix_file.hpp"
#include "files/working_names.hpp"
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

// What one attempt met.
enum class AttemptOutcome { stored, failed, condition_refused };

// Runs the attempts, printing to `out`; `attempt` makes one and prints its
// own failure there. A refused condition ends the attempts at once.
template <class Attempt>
ConditionalUpload run_attempts(std::string_view key, ConsoleSink& out, Attempt attempt) {
    for (int i = 1; i <= max_attempts; ++i) {
        out.write_out(format_text("   上传: {} (尝试 {}/{})\n", key, i, max_attempts));
        switch (attempt(out)) {
            case AttemptOutcome::stored:
                out.write_out(format_text("   文件上传成功: {}\n", key));
                return ConditionalUpload::stored;
            case AttemptOutcome::condition_refused: return ConditionalUpload::conflict;
            case AttemptOutcome::failed: break;
        }
        if (i < max_attempts) {
            out.write_out(format_text("  上传失败，{}秒后重试...\n", i));
            sleeper().sleep(std::chrono::seconds(i));
        }
    }
    out.write_err(format_text("  文件上传失败: 已达到最大重试次数 ({})\n", key));
    return ConditionalUpload::failed;
}

// Writes the body to a new private file in the temporary folder, held by
// this run until the attempt is over; the name is fresh for each attempt.
Result<HeldWorkingEntry> write_staging_file(std::string_view body) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(clock().now().time_since_epoch()).count();
    auto dir = temporary_folder();
    // The failure names the folder as the environment gives it.
    if (!dir) return fail(format_text("{}: {}", named_temporary_folder(), dir.error().outermost()));
    const std::filesystem::path path = *dir / working_names::upload_file(nanos < 0 ? 0 : nanos);
    auto staged = HeldWorkingEntry::create_file(path, 0600);
    if (!staged) return fail(std::move(staged.error()));
    if (auto written = write_all(staged->fd(), body); !written) return fail(std::move(written.error()));
    return staged;
}

}  // namespace

namespace {

// One PutObject of `body` (canned ACL "public-read", the key's content type,
// the Cache-Control of ".json" and ".js" keys) under `condition`. Failures
// are printed to `out`; a refused condition is not a failure of the attempt
// and prints nothing.
AttemptOutcome put_body_once(S3Client& client, S3RequestBody& body, std::string_view bucket, std::string_view key,
                             const WriteCondition& condition, ConsoleSink& out) {
    S3PutObjectRequest request;
    request.bucket = std::string(bucket);
    request.key = std::string(key);
    request.body = &body;
    request.acl = "public-read";
    if (auto type = content_type_for_key(key)) request.content_type = std::string(*type);
    request.cache_control = cache_control_for_key(key);
    request.if_match = condition.if_match;
    request.if_none_match_any = condition.if_none_match;
    auto put = client.put_object(request);
    if (!put) {
        const S3Error& e = put.error();
        // Only a write that carries a condition can have it refused; a 412
        // to any other write is a failure like the rest.
        const bool conditional = condition.if_match || condition.if_none_match;
        const bool refused = conditional && e.kind == S3FailureKind::service_error &&
                             (e.http_status == 412 || (condition.if_match && e.is_not_found()));
        if (refused) return AttemptOutcome::condition_refused;
        out.write_err(format_text("  S3上传失败: {}\n", e.description()));
        return AttemptOutcome::failed;
    }
    return AttemptOutcome::stored;
}

// One attempt: a single PutObject, or the multipart upload for files over the
// threshold (which carries no condition).
AttemptOutcome put_file_once(const std::filesystem::path& path, std::string_view bucket, std::string_view key,
                             std::optional<std::string_view> sha256, const WriteCondition& condition,
                             ConsoleSink& out) {
    S3Client client = build_s3_client();

    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > multipart_threshold_bytes) {
        auto done = s3_upload_file_multipart(client, path, bucket, key);
        if (done) return AttemptOutcome::stored;
        out.write_err(format_text("  S3分片上传失败: {}\n", done.error()));
        return AttemptOutcome::failed;
    }

    auto body = S3FileBody::open(path);
    if (!body) {
        out.write_err(format_text("  S3上传失败（读取文件）: {}\n", body.error().description()));
        return AttemptOutcome::failed;
    }
    if (sha256) body->declare_sha256(std::string(*sha256));
    return put_body_once(client, *body, bucket, key, condition, out);
}

void print_size_line(std::uint64_t size) {
    print_line(format_text("  文件大小: {} bytes", static_cast<unsigned long long>(size)));
}

}  // namespace

bool s3_upload_file(const std::filesystem::path& path, std::string_view bucket, std::string_view key,
                    std::optional<std::string_view> sha256) {
    return put_file_once(path, bucket, key, sha256, {}, console()) == AttemptOutcome::stored;
}

bool upload_file_with_retries(const std::filesystem::path& path, std::string_view bucket, std::string_view key,
                              std::optional<std::string_view> sha256) {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) size = 0;
    print_size_line(size);
    return run_attempts(key, console(), [&](ConsoleSink& out) {
               return put_file_once(path, bucket, key, sha256, {}, out);
           }) == ConditionalUpload::stored;
}

bool upload_read_bytes_with_retries(std::span<const unsigned char> bytes, std::string_view bucket,
                                    std::string_view key, std::string_view sha256) {
    print_size_line(bytes.size());
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return run_attempts(key, console(), [&](ConsoleSink& out) {
               S3Client client = build_s3_client();
               S3BytesBody body = S3BytesBody::borrowing(view);
               body.declare_sha256(std::string(sha256));
               return put_body_once(client, body, bucket, key, {}, out);
           }) == ConditionalUpload::stored;
}

bool upload_bytes_with_retries(std::string_view body, std::string_view bucket, std::string_view key) {
    return upload_bytes_if(body, bucket, key, {}, console()) == ConditionalUpload::stored;
}

ConditionalUpload upload_bytes_if(std::string_view body, std::string_view bucket, std::string_view key,
                                  const WriteCondition& condition, ConsoleSink& out) {
    // Hashed once in memory rather than read back from each staging file.
    const std::string digest = sha256_hex(body);
    return run_attempts(key, out, [&](ConsoleSink& lines) {
        auto staged = write_staging_file(body);
        if (!staged) {
            lines.write_err(format_text("  S3上传失败（写临时文件）: {}\n", staged.error().outermost()));
            return AttemptOutcome::failed;
        }
        // The staging file goes when the attempt is over.
        return put_file_once(staged->path(), bucket, key, digest, condition, lines);
    });
}

}  // namespace tovik
