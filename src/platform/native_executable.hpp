// Whether a file is a program this machine can run: an ELF executable or
// shared object of this machine's word size, byte order and architecture.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.hpp"

namespace tovik::platform {

// The ELF machine number of the architecture this program was built for.
std::uint16_t native_elf_machine();

// Succeeds for a native executable. Errors: "打开文件失败: {}" over the
// system's error; "不是 ELF 可执行文件"; "ELF 位数或字节序与本机不符";
// "ELF 文件类型 {} 不是可执行程序"; "ELF 机器类型 {} 与本机 {} 不符".
Result<void> check_native_executable(const std::filesystem::path& path);

}  // namespace tovik::platform
