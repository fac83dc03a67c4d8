// The content of one exported file in the store: numbered 4 MiB chunks under
// "large/{sha256}/" and the info object written after them.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "manifest/file_checksum.hpp"

namespace tovik {

// Stores the file's content under its digest unless its info object is
// already there ("   分片已存在，跳过上传: {}"); an error of that test is reported
// and the file is uploaded. The chunks are cut in a private working folder
// that is removed afterwards; the content is hashed while it is cut, and a
// file whose digest or size differs from `checksum` (it changed since it was
// first read) fails before its info object is written, so the address never
// names other bytes; one whose size already differs when the cutting starts
// fails before any chunk goes up. Chunks go up in order, one after another,
// each as soon as it is cut and hashed while the next is being cut, signed
// with the digest computed as it was cut. Errors are "分片上传失败: {path}"
// over the step that failed.
Result<void> upload_file_content(const std::filesystem::path& path, const FileChecksum& checksum,
                                 std::string_view bucket);

}  // namespace tovik
