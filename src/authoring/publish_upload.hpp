// The content of one exported file in the store: numbered 4 MiB chunks under
// "large/{sha256}/" and the info object written after them.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "files/posix_file.hpp"
#include "integrity/checksum.hpp"
#include "manifest/export_paths.hpp"

namespace tovik {

// Stores the file's content under its digest unless its info object is
// already there ("   分片已存在，跳过上传: {}"); an error of that test is reported
// and the file is uploaded. No chunk file is written: each chunk is read
// again from its range of the file and hashed while the one before it goes
// up, and it is uploaded from memory, signed with that digest, only when the
// digest equals the first reading's digest of the same chunk; otherwise the
// publish stops before the chunk is sent. No address ever holds bytes other
// than those the first reading hashed. A file whose size already differs
// when the reading starts sends nothing, and the info object goes up only
// after every chunk was found equal to the first reading's (which hashed the
// whole content in the same pass) and the file's size is still the same.
// Errors are "分片上传失败: {path}" over the step that failed; a change is
// "文件在发布过程中被修改: {path}（…）".
// The reading below is from `file`, the export opened as the file its path
// check found (open_export_source), never from the path opened again.
Result<void> upload_file_content(const std::filesystem::path& path, UniqueFd file, const ChunkedChecksum& first_reading,
                                 std::string_view bucket);

// An export's first reading: its checksum with each chunk's digest, read only
// from the regular file its path check found (see open_export_source).
Result<ChunkedChecksum> read_export_content(const ExportSource& source);

}  // namespace tovik
