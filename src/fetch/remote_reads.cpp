/*
 * Repeats remote reads and downloads after failures, choosing the store or HTTP by the form of the
 * location. Text reads and the two store lookups share retry_read_attempts, which tries again
 * after any failure but a cancellation. Downloads run a loop of their own, with longer pauses,
 * that stops at the first failure a retry would not cure. Reads hand the last failure back to the
 * caller, while downloads print theirs and return only a bool.
 */
#include "fetch/remote_reads.hpp"

#include <chrono>
#include <cstdint>

#include "fetch/http_fetch.hpp"
#include "fetch/location.hpp"
#include "fetch/retry_decision.hpp"
#include "fetch/startup_mode.hpp"
#include "fetch/store_fetch.hpp"
#include "base/clock.hpp"
#include "base/console.hpp"
#include "config/s3_settings.hpp"
#include "store/store_reads.hpp"
#include "base/text_format.hpp"

namespace tovik {

namespace {

constexpr std::uint32_t kTextReadAttempts = 3;
constexpr std::uint32_t kTextReadAttemptsAtStartup = 1;
constexpr std::uint32_t kDownloadAttempts = 10;
constexpr std::uint32_t kDownloadAttemptsAtStartup = 2;

Error cancelled_read(std::string_view location) {
    return Error(format_text("读取 {} 失败: 操作已取消", location)).tag(tags::cancelled);
}

// A store operation that answers with a value or a failure text, tried as
// retry_read_attempts tries a read; the last failure's text comes back.
template <class T>
std::expected<T, std::string> retried_store_read(const std::function<std::expected<T, std::string>()>& read) {
    // T must be default-constructible; the value is replaced only by a successful read and is
    // returned only then.
    T value{};
    auto done = retry_read_attempts([&]() -> Result<void> {
        auto got = read();
        if (!got) return fail(std::move(got.error()));
        value = std::move(*got);
        return {};
    });
    if (!done) return std::unexpected(done.error().outermost());
    return value;
}

}  // namespace

Result<void> retry_read_attempts(const std::function<Result<void>()>& attempt, const CancellationToken& token) {
    // Taken once, so startup mode set during the loop does not change this call's limit. With a
    // limit of 1 the first failure returns without notice or pause.
    const std::uint32_t max_attempts = startup_mode() ? kTextReadAttemptsAtStartup : kTextReadAttempts;
    // The loop needs no end condition: the attempt numbered max_attempts returns whatever it got.
    // With 3 attempts the pauses are 1 and 2 seconds.
    for (std::uint32_t attempt_number = 1;; ++attempt_number) {
        auto done = attempt();
        if (done || done.error().has_tag(tags::cancelled) || attempt_number == max_attempts) return done;
        print_line(format_text("  读取失败 (尝试 {}/{}): {}，稍后重试...", attempt_number, max_attempts, done.error()));
        if (!sleeper().sleep(std::chrono::seconds(attempt_number), token))
            return fail(Error("操作已取消").tag(tags::cancelled));
    }
}

Result<std::string> read_location_text(std::string_view location, const CancellationToken& token) {
    // Checked before the loop, since missing credentials would otherwise cost every attempt and
    // its pauses.
    if (is_store_key(location)) {
        if (auto ok = require_s3_credentials(); !ok)
            return fail(format_text("读取 {} 失败: S3 对象读取失败（{}）", location, ok.error().chain()));
    }

    std::string text;
    auto read = retry_read_attempts(
        [&]() -> Result<void> {
            auto got = is_store_key(location) ? read_s3_object_text(location, token) : read_http_text(location, token);
            if (!got) return fail(std::move(got.error()));
            text = std::move(*got);
            return {};
        },
        token);
    if (read) return text;
    // A cancelled attempt and a cancelled pause both arrive here by their tag and get the same
    // text, which names the location.
    if (read.error().has_tag(tags::cancelled)) return fail(cancelled_read(location));
    // One text only, but the last attempt's tags stay: callers tell a missing
    // object from a store that could not be reached by them.
    const Error& last_error = read.error();
    Error final_error(format_text("读取 {} 失败: {}", location, last_error));
    for (const auto& t : last_error.tag_list()) final_error.tag(t);
    return fail(std::move(final_error));
}

std::expected<std::optional<StoredObject>, std::string> read_store_object_retried(std::string_view bucket,
                                                                                  std::string_view key) {
    return retried_store_read<std::optional<StoredObject>>([&] { return s3_get_object_with_etag(bucket, key); });
}

std::expected<ObjectPresence, std::string> object_presence_retried(std::string_view bucket, std::string_view key) {
    return retried_store_read<ObjectPresence>([&] { return s3_object_presence(bucket, key); });
}

bool download_location_to_file(std::string_view location, const DownloadDestination& destination,
                               const CancellationToken& token, DownloadDurability durability,
                               std::optional<std::uint64_t> size_limit, ContentDigest* written) {
    const bool from_store = is_store_key(location);
    if (from_store) {
        if (auto ok = require_s3_credentials(); !ok) {
            eprint_line(format_text("  下载最终失败: S3 下载失败: {}（{}）", location, ok.error().chain()));
            return false;
        }
    }

    // A limit of 10 allows pauses of 2, 4, 8 up to 512 seconds, 1022 in all; the startup limit of
    // 2 allows a single pause of 2 seconds.
    const std::uint32_t limit = startup_mode() ? kDownloadAttemptsAtStartup : kDownloadAttempts;
    std::string last_failure;
    for (std::uint32_t k = 0; k < limit; ++k) {
        if (k > 0) {
            const std::uint64_t pause = std::uint64_t{1} << k;
            print_line(format_text("  等待 {} 秒后重试...", pause));
            // A cancelled wait ends the download quietly: whoever cancelled reports it.
            if (!sleeper().sleep(std::chrono::seconds(pause), token)) return false;
        }
        // After a broken stream the store's working file stays, so the next attempt can resume it.
        // The size limit goes to the store download alone.
        auto done = from_store
                        ? download_s3_object_resumable(location, destination, token, durability, size_limit, written)
                        : download_http_file(location, destination, token, durability, {}, written);
        if (done) return true;
        if (done.error().has_tag(tags::cancelled)) return false;
        // Kept outside the loop because the closing message needs it both when attempts run out
        // and when the loop breaks early.
        last_failure = done.error().chain();
        eprint_line(format_text("  下载失败 (尝试 {}/{}): {}", k + 1, limit, last_failure));
        // A missing store object, for example, carries no retryable mark and ends the loop after
        // one attempt.
        if (!is_retryable_download_error(done.error())) break;
    }
    eprint_line(format_text("  下载最终失败: {}", last_failure));
    return false;
}

}  // namespace tovik
