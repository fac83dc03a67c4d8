/*
 * Decides whether a file is an ELF program for the architecture this code was compiled for,
 * reading no more than the start of its header. The checks go from general to specific: magic,
 * word size and byte order, file type, then machine number. The order matters, because the 16-bit
 * fields are decoded in native byte order, which is right only once the header has been found to
 * use it.
 */
#include "platform/native_executable.hpp"

#include <elf.h>

#include <array>
#include <bit>
#include <cstring>

#include "base/text_format.hpp"
#include "files/file_error_context.hpp"
#include "files/posix_file.hpp"

namespace tovik::platform {

namespace {

// The identification bytes and the fields after them, up to e_machine, are
// laid out alike in the 32- and 64-bit headers.
constexpr std::size_t header_prefix_bytes = EI_NIDENT + 2 + 2;

constexpr unsigned char native_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char native_data = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// Puts the value together from single bytes, so the buffer needs no alignment. On a little-endian
// build the bytes 3E 00 give 0x003E, that is 62.
std::uint16_t read_u16(const unsigned char* bytes) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    else
        return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

std::uint16_t native_elf_machine() {
#if defined(__x86_64__)
    return EM_X86_64;
#elif defined(__aarch64__)
    return EM_AARCH64;
#elif defined(__i386__)
    return EM_386;
#elif defined(__arm__)
    return EM_ARM;
#elif defined(__riscv)
    return EM_RISCV;
#elif defined(__powerpc64__)
    return EM_PPC64;
#elif defined(__s390x__)
    return EM_S390;
#else
#error "the ELF machine number of this architecture is not known"
#endif
}

Result<void> check_native_executable(const std::filesystem::path& path) {
    auto fd = open_for_reading(path);
    if (!fd) return fail(wrap_error_open_file(std::move(fd.error()), path));
    std::array<unsigned char, header_prefix_bytes> header{};
    auto n = read_up_to(fd->get(), header);
    if (!n) return fail(wrap_error_read_file(std::move(n.error()), path));

    // The length is tested first, so an empty or cut-off file is refused before its zero-filled
    // remainder could be taken for header fields.
    if (*n < header.size() || std::memcmp(header.data(), ELFMAG, SELFMAG) != 0) return fail("不是 ELF 可执行文件");
    if (header[EI_CLASS] != native_class || header[EI_DATA] != native_data) return fail("ELF 位数或字节序与本机不符");
    // Fields in the file's byte order, which is now known to be the machine's.
    const auto type = read_u16(header.data() + EI_NIDENT);
    // ET_DYN has to pass because position-independent executables carry it, which lets shared
    // libraries through as well.
    if (type != ET_EXEC && type != ET_DYN) return fail(format_text("ELF 文件类型 {} 不是可执行程序", type));
    const auto machine = read_u16(header.data() + EI_NIDENT + 2);
    if (machine != native_elf_machine())
        return fail(format_text("ELF 机器类型 {} 与本机 {} 不符", machine, native_elf_machine()));
    return {};
}

}  // namespace tovik::platform
