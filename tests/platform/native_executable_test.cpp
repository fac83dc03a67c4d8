/*
 * Checks which files are accepted as programs this machine can run. Each case writes made-up bytes
 * to a file and compares the verdict: no error text means accepted, otherwise the outermost error
 * must begin with the given text.
 */
#include <elf.h>

#include <gtest/gtest.h>

#include "platform/native_executable.hpp"
#include "support/elf_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

using testing::ElfFields;
using testing::elf_program_bytes;

// Differs from the native machine on every host: x86-64 on AArch64, and AArch64 everywhere else.
std::uint16_t foreign_machine() { return platform::native_elf_machine() == EM_AARCH64 ? EM_X86_64 : EM_AARCH64; }

TEST(NativeExecutable, AcceptsOnlyProgramsOfThisMachine) {
    // Pointers of 8 bytes mean a 64-bit build, for which the 32-bit class is the foreign one.
    const unsigned char other_class = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;  // nullptr: accepted
    };
    // Shared objects pass because position-independent executables have that ELF type too. ET_REL
    // has the value 1, which is the number in its message. The cut header keeps its first 12
    // bytes, magic included, but the identification part alone takes 16.
    const Case cases[] = {
        {"shared object", elf_program_bytes(), nullptr},
        {"executable", elf_program_bytes(ElfFields{.type = ET_EXEC}), nullptr},
        {"other architecture", elf_program_bytes(ElfFields{.machine = foreign_machine()}), "ELF 机器类型"},
        {"other word size", elf_program_bytes(ElfFields{.elf_class = other_class}), "ELF 位数或字节序与本机不符"},
        {"object file", elf_program_bytes(ElfFields{.type = ET_REL}), "ELF 文件类型 1 不是可执行程序"},
        {"windows program", "MZ\x90\x00 this program cannot be run here" + std::string(64, '\0'),
         "不是 ELF 可执行文件"},
        {"script", "#!/bin/sh\necho hello\n", "不是 ELF 可执行文件"},
        {"cut header", elf_program_bytes().substr(0, 12), "不是 ELF 可执行文件"},
        {"empty", "", "不是 ELF 可执行文件"},
    };
    testing::ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::write_file(dir / "file", c.bytes);
        auto r = platform::check_native_executable(dir / "file");
        if (!c.error) {
            EXPECT_TRUE(r) << r.error().chain();
        } else {
            ASSERT_FALSE(r);
            // Only the beginning is compared, so a message may go on with details such as the
            // machine found.
            EXPECT_TRUE(r.error().outermost().starts_with(c.error)) << r.error().chain();
        }
    }
}

TEST(NativeExecutable, MissingFileNamesThePath) {
    testing::ScratchDir dir;
    auto r = platform::check_native_executable(dir / "absent");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "打开文件失败: " + (dir / "absent").string());
}

}  // namespace
}  // namespace tovik
