#include "authoring/publish_upload.hpp"

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/path_display.hpp"
#include "integrity/chunk_files.hpp"
#include "integrity/chunk_work_folder.hpp"
#include "store/large_store_format.hpp"
#include "store/store_reads.hpp"
#include "store/store_upload.hpp"

namespace tovik {

namespace {

Error size_changed_under_publish(const std::filesystem::path& path, std::uint64_t first, std::uint64_t cut) {
    return Error(format_text("文件在发布过程中被修改: {}（大小 {} -> {}）", display_path(path), first, cut));
}

Error chunk_changed_under_publish(const std::filesystem::path& path, std::string_view key, std::string_view first,
                                  std::string_view cut) {
    return Error(format_text("文件在发布过程中被修改: {}（切片 {} 的 SHA-256 {} -> {}）", display_path(path), key,
                             first.empty() ? "<无>" : first, cut));
}

// Chunk k is uploaded while chunk k + 1 is cut and hashed. No chunk goes up
// before its file is closed and its digest finished and found equal to the
// first reading's. The first reading hashed the whole content and every chunk
// of it in one pass, so chunks that all equal its chunks are its content: the
// cut needs no whole digest of its own before the info object goes up.
Result<std::size_t> cut_and_upload(const std::filesystem::path& path, const ChunkedChecksum& first_reading,
                                   std::string_view bucket) {
    const FileChecksum& checksum = first_reading.checksum;
    auto folder = ChunkWorkFolder::create(checksum.sha256);
    if (!folder) return fail(std::move(folder.error()));
    auto stream = HashedChunkStream::start(path, folder->path(), /*hash_whole=*/false);
    if (!stream) return fail(std::move(stream.error()));
    HashedChunkStream& cutter = **stream;
    // Already a different file: nothing of it goes up.
    if (cutter.measured_size() != checksum.size)
        return fail(size_changed_under_publish(path, checksum.size, cutter.measured_size()));

    std::size_t index = 0;
    ChunkSetUploader uploader{
        .upload_chunk = [&](const std::filesystem::path& chunk, const std::string& key) -> Result<void> {
            const std::size_t k = index++;
            auto digest = cutter.wait_for_chunk(k);
            if (!digest) return fail(std::move(digest.error()));
            const std::string_view first =
                k < first_reading.chunk_sha256.size() ? std::string_view(first_reading.chunk_sha256[k]) : std::string_view();
            if (*digest != first) return fail(chunk_changed_under_publish(path, key, first, *digest));
            if (!is_valid_utf8(chunk.native())) return fail(format_text("切片路径不是合法 UTF-8: {}", display_path(chunk)));
            if (!upload_file_with_retries(chunk, bucket, key, *digest)) return fail(format_text("上传切片失败: {}", key));
            return {};
        },
        .upload_info = [&](const std::string& text, const std::string& key) -> Result<void> {
            auto cut = cutter.finish();
            if (!cut) return fail(std::move(cut.error()));
            if (cut->size != checksum.size) return fail(size_changed_under_publish(path, checksum.size, cut->size));
            // Each chunk was compared as it went up; none may be missing or extra either.
            if (cut->chunk_sha256 != first_reading.chunk_sha256)
                return fail(Error(format_text("文件在发布过程中被修改: {}（切片数 {} -> {}）", display_path(path),
                                              first_reading.chunk_sha256.size(), cut->chunk_sha256.size())));
            if (!upload_bytes_with_retries(text, bucket, key)) return fail(format_text("上传分片信息失败: {}", key));
            return {};
        },
    };
    if (auto stored = upload_chunk_set(checksum.sha256, cutter.chunks(), checksum.size, uploader); !stored)
        return fail(std::move(stored.error()));
    return cutter.chunks().size();
    // The cutting stops with `stream`, then the working folder goes with `folder`, whatever happened.
}

}  // namespace

Result<void> upload_file_content(const std::filesystem::path& path, const ChunkedChecksum& first_reading,
                                 std::string_view bucket) {
    const std::string info_key = large_info_key(first_reading.checksum.sha256);
    auto exists = s3_object_exists(bucket, info_key);
    if (exists && *exists) {
        console().write_out(format_text("   分片已存在，跳过上传: {}\n", info_key));
        return {};
    }
    if (!exists) console().write_out(format_text("   检查分片信息失败，继续上传: {}\n", exists.error()));

    auto chunks = cut_and_upload(path, first_reading, bucket);
    if (!chunks) return fail(std::move(chunks.error()).context(format_text("分片上传失败: {}", display_path(path))));
    console().write_out(format_text("   分片上传完成: {} 片 -> {}\n", *chunks, info_key));
    return {};
}

}  // namespace tovik
