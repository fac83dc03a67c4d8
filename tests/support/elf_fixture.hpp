// Small stand-ins for program files: an ELF header with chosen fields and a
// few bytes after it. Only the header is ever looked at, never run.
#pragma once

#include <elf.h>

#include <bit>
#include <cstdint>
#include <string>

#include "platform/native_executable.hpp"

namespace tovik::testing {

struct ElfFields {
    std::uint16_t machine = platform::native_elf_machine();
    unsigned char elf_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    std::uint16_t type = ET_DYN;
};

inline std::string elf_program_bytes(const ElfFields& fields = {}, const std::string& tail = "program body") {
    std::string bytes(64, '\0');
    bytes[0] = 0x7f;
    bytes[1] = 'E';
    bytes[2] = 'L';
    bytes[3] = 'F';
    bytes[EI_CLASS] = static_cast<char>(fields.elf_class);
    bytes[EI_DATA] = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    bytes[EI_VERSION] = EV_CURRENT;
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        const bool little = std::endian::native == std::endian::little;
        bytes[at] = static_cast<char>(little ? v & 0xff : v >> 8);
        bytes[at + 1] = static_cast<char>(little ? v >> 8 : v & 0xff);
    };
    put16(EI_NIDENT, fields.type);
    put16(EI_NIDENT + 2, fields.machine);
    return bytes + tail;
}

}  // namespace tovik::testing
