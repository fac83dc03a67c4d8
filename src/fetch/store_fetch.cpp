#include "fetch/store_fetch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <span>

#include "fetch/location.hpp"
#include "fetch/retry_decision.hpp"
#include "fetch/working_file.hpp"
#include "base/console.hpp"
#include "config/s3_settings.hpp"
#include "store/document_size.hpp"
#include "store/store_client.hpp"
#include "base/text_format.hpp"
#include "base/utf8_check.hpp"
#include "files/checked_open.hpp"
#include "files/regular_file.hpp"

namespace tovik {

namespace {

Error cancelled_error() { return Error("操作已取消").tag(tags::cancelled); }

// Request failures that a retry may cure: no answer in time, none at all, an
// unreadable answer, or a server-side failure of the store.
bool is_retryable_request_failure(const S3Error& e) {
    switch (e.kind) {
        case S3FailureKind::timeout:
        case S3FailureKind::dispatch_failure:
        case S3FailureKind::response_error:
            return true;
        case S3FailureKind::service_error:
            return e.http_status >= 500 && e.http_status <= 599;
        default:
            return false;
    }
}

bool is_retryable_stream_fault(S3StreamFault fault) {
    switch (fault) {
        case S3StreamFault::connection_reset:
        case S3StreamFault::connection_aborted:
        case S3StreamFault::broken_pipe:
        case S3StreamFault::timed_out:
        case S3StreamFault::unexpected_eof:
            return true;
        default:
            return false;
    }
}

Error marked_if(bool retryable, Error e) { return retryable ? mark_retryable(std::move(e)) : std::move(e); }

// The ETag of the object version whose bytes the working file holds, kept
// beside it so that a resumed download never splices two versions together.
std::filesystem::path etag_record_path(const std::filesystem::path& working) {
    auto record = working;
    record += ".etag";
    return record;
}

// Whether the record names `etag`. The record is a regular file the download
// wrote: anything else at its name (a link, a FIFO, a device) is no record and
// is never waited on, and no more is read than the ETag's length and a byte.
bool etag_record_names(const std::filesystem::path& record, const std::string& etag) {
    struct stat entry {};
    if (::lstat(record.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return false;
    auto fd = open_checked_regular_file(record, FileKey{entry.st_dev, entry.st_ino});
    if (!fd) return false;
    std::string text(etag.size() + 1, '\0');
    auto n = read_up_to(fd->get(), std::span(reinterpret_cast<unsigned char*>(text.data()), text.size()));
    return n && *n == etag.size() && text.compare(0, *n, etag) == 0;
}

// A missing record only costs a restart from zero next time, so failures are
// ignored; the old record goes first, so that a new one that cannot be written
// leaves none naming another version. Written whole into a new file (a link
// at its name is replaced, never written through), neither flushed nor
// renamed: a record that a power cut cuts short names no version, and the
// download starts again from its first byte. What the removal leaves at the
// name (a folder with entries) is not the download's: it stays, and there is
// no record.
void write_etag_record(const std::filesystem::path& record, const std::optional<std::string>& etag) {
    std::error_code ignored;
    std::filesystem::remove(record, ignored);
    if (!etag) return;
    auto file = create_regular_file(record, 0666);
    if (!file) return;
    if (!write_all(file->get(), *etag)) std::filesystem::remove(record, ignored);
}

void discard_working_file(const std::filesystem::path& working) {
    std::error_code ignored;
    std::filesystem::remove(working, ignored);
    std::filesystem::remove(etag_record_path(working), ignored);
}

// Where a resumed download starts: the working file's length, as long as
// it is not longer than the object and holds bytes of the same version. An
// object without an ETag tells no version, so its working file is not
// continued; nor is anything at its name that is not a regular file of its
// own (a link, a file with other names), which a new working file replaces.
std::uint64_t resume_offset(const std::filesystem::path& working, std::uint64_t total,
                            const std::optional<std::string>& etag) {
    struct stat entry {};
    if (::lstat(working.c_str(), &entry) != 0) return 0;
    if (!S_ISREG(entry.st_mode) || entry.st_nlink != 1) {
        discard_working_file(working);
        return 0;
    }
    const auto existing = static_cast<std::uint64_t>(entry.st_size);
    if (existing == 0) return 0;
    const bool same_version = etag && etag_record_names(etag_record_path(working), *etag);
    if (existing > total || !same_version) {
        discard_working_file(working);
        return 0;
    }
    return existing;
}

}  // namespace

std::expected<std::string, S3Error> get_whole_store_object(std::string_view key, const CancellationToken& token) {
    S3Client client = build_s3_client();
    std::string content;
    HttpBodySink sink = [&content](std::string_view piece) {
        content.append(piece);
        return true;
    };
    S3GetObjectRequest request;
    request.bucket = effective_s3_bucket();
    request.key = std::string(key);
    request.cancel = &token;
    request.max_bytes = max_document_bytes;
    if (auto got = client.get_object(request, sink); !got) return std::unexpected(std::move(got.error()));
    return content;
}

Result<std::string> store_object_text(std::string bytes, std::string_view key) {
    if (auto bad = utf8_error_description(bytes))
        return fail(Error(*bad).context(format_text("{} 不是有效的 UTF-8 文本", key)));
    return bytes;
}

Result<std::string> read_s3_object_text(std::string_view key, const CancellationToken& token) {
    auto content = get_whole_store_object(key, token);
    if (!content) {
        const S3Error& e = content.error();
        if (e.cancelled) return fail(cancelled_error());
        if (e.body_too_large) return fail(document_too_large_error(key));
        if (e.kind == S3FailureKind::streaming_error) return fail(e.to_error().context("读取 S3 响应失败"));
        return fail(e.to_error().context(format_text("S3 对象读取失败: {}", key)));
    }
    return store_object_text(std::move(*content), key);
}

Result<void> download_s3_object_resumable(std::string_view key, const DownloadDestination& landing,
                                          const CancellationToken& token, DownloadDurability durability,
                                          std::optional<std::uint64_t> size_limit, ContentDigest* written) {
    print_line(format_text("  从 S3 下载: {}", key));
    if (auto ok = require_s3_credentials(); !ok)
        return fail(format_text("S3 下载失败: {}（{}）", key, ok.error().chain()));
    S3Client client = build_s3_client();

    auto head = client.head_object(effective_s3_bucket(), key, &token);
    if (!head) {
        const S3Error& e = head.error();
        if (e.cancelled) return fail(cancelled_error());
        if (e.is_not_found()) return fail(format_text("S3 对象不存在: {} ({})", key, e.description()));
        return fail(marked_if(is_retryable_request_failure(e),
                              Error(format_text("S3 HEAD 请求失败: {} ({})", key, e.description()))));
    }
    const std::uint64_t total = static_cast<std::uint64_t>(std::max<std::int64_t>(head->content_length.value_or(0), 0));
    if (total == 0) return fail("S3 对象大小为 0，可能无效");
    // No object is larger than its limit, nor than the size its HEAD gave: a
    // store that sends more misbehaves, and its bytes would only fill the disk.
    const std::uint64_t allowed = size_limit ? std::min(*size_limit, total) : total;
    auto too_large = [&] { return Error(format_text("S3 对象超出允许的大小: {}（最多 {} 字节）", key, allowed)); };
    if (size_limit && total > *size_limit) return fail(too_large());
    const auto& etag = head->etag;

    auto landing_path = landing.for_location(key);
    if (!landing_path) return fail(std::move(landing_path.error()));
    const auto& destination = *landing_path;
    const auto working = working_file_path(destination);

    std::error_code ec;
    std::filesystem::create_directories(destination.parent_path(), ec);
    if (ec) return fail(Error::from_error_code(ec).context("创建输出目录失败"));

    std::uint64_t offset = resume_offset(working, total, etag);
    const auto digest = written != nullptr ? DigestWhileWriting::yes : DigestWhileWriting::no;
    std::optional<WorkingFile> file;
    auto start_from_zero = [&]() -> Result<void> {
        file.reset();
        auto created = WorkingFile::create(working, digest);
        if (!created) return fail(std::move(created.error()).context("创建临时文件失败"));
        file = std::move(*created);
        write_etag_record(etag_record_path(working), etag);
        offset = 0;
        return {};
    };
    if (offset > 0) {
        print_line(format_text("  检测到未完成文件，从 {} / {} 字节继续", offset, total));
        auto opened = WorkingFile::open_for_append(working, digest);
        if (!opened) return fail(std::move(opened.error()).context("打开临时文件失败"));
        file = std::move(*opened);
    } else if (auto started = start_from_zero(); !started) {
        return started;
    }
    // A store that ignores the range of a resumed request answers 200 with
    // the object from its first byte: those bytes go at the start, so the
    // object is fetched again from there (once; a store that does it again
    // at a later window is refused as before).
    bool restarted = false;
    auto whole_object_instead_of_range = [&](int status) { return status == 200 && offset > 0 && !restarted; };

    while (offset < total) {
        const std::uint64_t window_end = std::min(offset + store_download_window_bytes - 1, total - 1);
        std::uint64_t window_count = 0;
        std::optional<Error> write_error;
        HttpBodySink sink = [&](std::string_view piece) {
            if (auto w = file->write(piece); !w) {
                write_error = std::move(w.error());
                return false;
            }
            window_count += piece.size();
            return true;
        };
        S3GetObjectRequest request;
        request.bucket = effective_s3_bucket();
        request.key = std::string(key);
        request.range = format_text("bytes={}-{}", offset, window_end);
        request.if_match = etag;
        request.cancel = &token;
        // The HEAD size may not be what the GET sends: the limit holds for the bytes themselves.
        request.max_bytes = allowed - offset;
        auto got = client.get_object(request, sink);
        if (got ? whole_object_instead_of_range(got->status)
                : !write_error && got.error().body_too_large && whole_object_instead_of_range(got.error().http_status)) {
            restarted = true;
            if (auto started = start_from_zero(); !started) return started;
            continue;
        }
        if (!got) {
            file->close();
            const S3Error& e = got.error();
            if (write_error) return fail(std::move(*write_error).context("写入临时文件失败"));
            if (e.cancelled) return fail(cancelled_error());
            if (e.body_too_large) {
                discard_working_file(working);
                return fail(too_large());
            }
            if (e.kind == S3FailureKind::streaming_error)
                return fail(marked_if(is_retryable_stream_fault(e.stream_fault),
                                      e.to_error().context("读取 S3 数据流失败")));
            if (e.kind == S3FailureKind::service_error && e.http_status == 412) {
                // The object changed since its HEAD: its bytes so far belong to another version.
                discard_working_file(working);
                return fail(mark_retryable(Error(format_text("S3 对象在下载过程中已变更: {}", key))));
            }
            return fail(marked_if(is_retryable_request_failure(e),
                                  Error(format_text("S3 Range GET 失败: {}-{} ({})", offset, window_end,
                                                    e.description()))));
        }
        if (window_count == 0) {
            if (auto closed = file->finish(durability); !closed) return fail(std::move(closed.error()));
            return fail(format_text("S3 Range 响应为空: {}-{}", offset, window_end));
        }
        offset += window_count;
        const float percent = static_cast<float>(offset) / static_cast<float>(total) * 100.0f;
        print_line(format_text("  下载进度: {:.1}% ({}/{})", percent, offset, total));
    }

    if (auto closed = file->finish(durability); !closed) return fail(std::move(closed.error()));
    if (offset != total) return fail(format_text("下载不完整: 预期 {} 字节，实际 {} 字节", total, offset));
    if (auto renamed = rename_into_place(working, destination, durability); !renamed)
        return fail(std::move(renamed.error()).context("重命名临时文件失败"));
    std::filesystem::remove(etag_record_path(working), ec);
    if (written != nullptr) *written = *file->digest();
    print_line(format_text("  下载完成: {}", destination));
    return {};
}

}  // namespace tovik
