#include "authoring/publish_upload.hpp"

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "files/path_display.hpp"
#include "integrity/chunk_range_reader.hpp"
#include "store/large_store_format.hpp"
#include "store/store_reads.hpp"
#include "store/store_upload.hpp"

namespace tovik {

namespace {

Error size_changed_under_publish(const std::filesystem::path& path, std::uint64_t first, std::uint64_t now) {
    return Error(format_text("文件在发布过程中被修改: {}（大小 {} -> {}）", display_path(path), first, now));
}

Error chunk_changed_under_publish(const std::filesystem::path& path, std::string_view key, std::string_view first,
                                  std::string_view now) {
    return Error(format_text("文件在发布过程中被修改: {}（切片 {} 的 SHA-256 {} -> {}）", display_path(path), key,
                             first.empty() ? "<无>" : first, now));
}

Error chunk_count_changed_under_publish(const std::filesystem::path& path, std::uint64_t first, std::uint64_t now) {
    return Error(format_text("文件在发布过程中被修改: {}（切片数 {} -> {}）", display_path(path), first, now));
}

// Each chunk is read again from its range of the file and hashed while the
// chunk before it is uploaded; it goes up from memory, the bytes just hashed,
// and only when that digest equals the first reading's digest of the chunk.
// The first reading hashed the whole content and every chunk of it in one
// pass, so chunks that all equal its chunks are its content: no whole digest
// is needed before the info object goes up.
Result<std::uint64_t> read_and_upload(const std::filesystem::path& path, UniqueFd file,
                                      const ChunkedChecksum& first_reading, std::string_view bucket) {
    const FileChecksum& checksum = first_reading.checksum;
    auto opened = ChunkRangeReader::open(std::move(file), path, checksum.size);
    if (!opened) return fail(std::move(opened.error()));
    ChunkRangeReader& reader = **opened;
    // Already a different file: nothing of it goes up.
    if (reader.opened_size() != checksum.size)
        return fail(size_changed_under_publish(path, checksum.size, reader.opened_size()));
    if (reader.chunk_count() != first_reading.chunk_sha256.size())
        return fail(chunk_count_changed_under_publish(path, first_reading.chunk_sha256.size(), reader.chunk_count()));

    IndexedChunkSetUploader uploader{
        .upload_chunk = [&](std::uint64_t index, const std::string& key) -> Result<void> {
            auto chunk = reader.next();
            if (!chunk) return fail(std::move(chunk.error()));
            const std::string& first = first_reading.chunk_sha256[index];
            if (chunk->sha256 != first) return fail(chunk_changed_under_publish(path, key, first, chunk->sha256));
            if (!upload_read_bytes_with_retries(chunk->bytes, bucket, key, chunk->sha256))
                return fail(format_text("上传切片失败: {}", key));
            return {};
        },
        .upload_info = [&](const std::string& text, const std::string& key) -> Result<void> {
            // Every chunk went up as first read; a file whose length changed
            // meanwhile is still not certified as published.
            auto now = reader.current_size();
            if (!now) return fail(std::move(now.error()));
            if (*now != checksum.size) return fail(size_changed_under_publish(path, checksum.size, *now));
            if (!upload_bytes_with_retries(text, bucket, key)) return fail(format_text("上传分片信息失败: {}", key));
            return {};
        },
    };
    if (auto stored = upload_chunk_set(checksum.sha256, reader.chunk_count(), checksum.size, uploader); !stored)
        return fail(std::move(stored.error()));
    return reader.chunk_count();
    // The reading stops with `opened`, whatever happened.
}

}  // namespace

Result<void> upload_file_content(const std::filesystem::path& path, UniqueFd file, const ChunkedChecksum& first_reading,
                                 std::string_view bucket) {
    const std::string info_key = large_info_key(first_reading.checksum.sha256);
    auto exists = s3_object_exists(bucket, info_key);
    if (exists && *exists) {
        console().write_out(format_text("   分片已存在，跳过上传: {}\n", info_key));
        return {};
    }
    if (!exists) console().write_out(format_text("   检查分片信息失败，继续上传: {}\n", exists.error()));

    auto chunks = read_and_upload(path, std::move(file), first_reading, bucket);
    if (!chunks) return fail(std::move(chunks.error()).context(format_text("分片上传失败: {}", display_path(path))));
    console().write_out(format_text("   分片上传完成: {} 片 -> {}\n", *chunks, info_key));
    return {};
}

Result<ChunkedChecksum> read_export_content(const ExportSource& source) {
    auto file = open_export_source(source);
    if (!file) return fail(std::move(file.error()));
    return compute_chunked_file_sha256(std::move(*file), source.path);
}

}  // namespace tovik
