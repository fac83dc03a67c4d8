// The working names that runs write are the ones the sweeps recognise, with
// the run's tag; the bare process id of earlier builds is recognised apart,
// and names that only look alike are not the tool's.
#include "files/working_names.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace tovik {
namespace {

using namespace working_names;

// Checks a naming scheme from both ends: the functions that build working names and the
// recognisers that read kind, process id and form back out of them. The tag is pinned down first,
// because the later tests take it from `run_tag()` instead of spelling it out. Built names are
// then compared with literal text and passed to the recognisers, so a change on one side alone
// fails. A table of fixed names covers forms the builders don't produce here. Both recognising
// tests pass this program list to `program_folder_name`.
constexpr std::array<std::string_view, 2> programs = {"tovik", "tovik.exe"};

TEST(WorkingNames, TheRunTagIsTheProcessIdAndDigitsDrawnOncePerProcess) {
    const std::string tag = run_tag();
    EXPECT_TRUE(std::regex_match(tag, std::regex(std::to_string(::getpid()) + "-[0-9a-f]{8}"))) << tag;
    EXPECT_EQ(run_tag(), tag);

    // A forked process draws its own.
    int pipe_fds[2];
    // The pipe must exist before the fork, so that both processes hold its ends.
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child leaves through `_exit`, so it never returns into the test runner to go on with the
    // parent's tests.
    if (child == 0) {
        // The parent has already drawn its tag, so a value simply cached across the fork would
        // come back here with the parent's process id.
        const std::string own = run_tag();
        (void)!::write(pipe_fds[1], own.data(), own.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char buffer[64];
    // The parent has closed its own write end by now, so a child that dies without writing gives
    // end of file, n = 0, and not an endless wait.
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_GT(n, 0);
    const std::string childs(buffer, static_cast<std::size_t>(n));
    // Matching against the child's id is what rules out an inherited tag.
    EXPECT_TRUE(std::regex_match(childs, std::regex(std::to_string(child) + "-[0-9a-f]{8}"))) << childs;
}

TEST(WorkingNames, WhatRunsWriteIsRecognisedAsTagged) {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    const std::string digest(64, 'a');
    const auto tagged = [pid](WorkingEntryKind kind) { return HeldName{kind, pid, NameForm::tagged}; };

    EXPECT_EQ(chunk_folder(digest), "tovik-large-" + run_tag() + "-" + digest);
    EXPECT_EQ(upload_file(17), "tovik-upload-" + run_tag() + "-17.tmp");
    EXPECT_EQ(program_download_folder(), ".tovik-s3-" + run_tag());
    EXPECT_EQ(setup_download(), ".tovik-download." + run_tag());
    EXPECT_EQ(self_update_download("tovik.exe"), ".tovik.exe.download." + run_tag());
    EXPECT_EQ(document_sibling("tovik.json", 3), ".tovik.json.tovik-tmp-" + run_tag() + "-3");
    EXPECT_EQ(command_link_folder(), ".tovik-link." + run_tag());

    // An empty optional compares as false, so an unrecognised name fails the expectation without
    // being dereferenced.
    const auto same = [](std::optional<HeldName> a, HeldName b) {
        return a && a->kind == b.kind && a->pid == b.pid && a->form == b.form;
    };
    EXPECT_TRUE(same(temp_folder_name(chunk_folder(digest)), tagged(WorkingEntryKind::folder)));
    EXPECT_TRUE(same(temp_folder_name(upload_file(17)), tagged(WorkingEntryKind::file)));
    EXPECT_TRUE(same(program_folder_name(program_download_folder(), programs), tagged(WorkingEntryKind::folder)));
    EXPECT_TRUE(same(program_folder_name(setup_download(), programs), tagged(WorkingEntryKind::file)));
    EXPECT_TRUE(same(program_folder_name(self_update_download("tovik.exe"), programs), tagged(WorkingEntryKind::file)));
    EXPECT_TRUE(same(user_program_folder_name(command_link_folder()), tagged(WorkingEntryKind::folder)));
    EXPECT_TRUE(is_document_sibling(document_sibling("tovik.json", 3)));
    // The sibling's `.tovik-tmp-` also begins with `.tovik-`, the start of the old staging suffix,
    // so the two recognisers must be shown not to overlap.
    EXPECT_FALSE(is_old_staging_file(document_sibling("tovik.json", 3)));
    for (const char* other : {".tovik-link.", ".tovik-link.1-0badf00d.x", ".tovik-link.notes", "tovik"})
        EXPECT_FALSE(user_program_folder_name(other)) << other;
}

TEST(WorkingNames, NamesOfBothFormsAndLookAlikes) {
    // The length matters: 64 characters are accepted below, while the row that appends "0" makes
    // 65 and is refused.
    const std::string digest(64, 'b');
    const struct {
        std::string name;
        // An empty optional means the recogniser must refuse the name; every row goes through all
        // four recognisers, so each name is also checked against the wrong ones.
        std::optional<NameForm> temp, program;  // as `temp_folder_name`, `program_folder_name` see it
        bool sibling = false, old_staging = false;
    } cases[] = {
        {"tovik-large-1-0badf00d-" + digest, NameForm::tagged, {}},
        {"tovik-large-1-" + digest, NameForm::bare_pid, {}},
        {"tovik-large-1-" + std::string(64, 'C'), NameForm::bare_pid, {}},
        {"tovik-upload-1-0badf00d-12.tmp", NameForm::tagged, {}},
        {"tovik-upload-1-12345678.tmp", NameForm::bare_pid, {}},  // an old counter that looks like a tag
        {".tovik-s3-1-0badf00d", {}, NameForm::tagged},
        {".tovik-s3-1", {}, NameForm::bare_pid},
        {".tovik-download.1-0badf00d", {}, NameForm::tagged},
        {".tovik-download.7", {}, NameForm::bare_pid},
        {".tovik.download.1-0badf00d", {}, NameForm::tagged},
        {".tovik.exe.download.42", {}, NameForm::bare_pid},
        {".tovik.json.tovik-tmp-1-0badf00d-0", {}, {}, true},
        {".tovik.json.tovik-tmp-1-12345678", {}, {}, true},  // the bare form's counter, not a tag
        {".model.bin.tovik-42", {}, {}, false, true},
        // Look-alikes: none is the tool's.
        {"tovik-large-1-0BADF00D-" + digest, {}, {}},  // the tag is lower case
        {"tovik-large-1-0badf00-" + digest, {}, {}},
        {"tovik-large-0-" + digest, {}, {}},
        {"tovik-large-1-myproject", {}, {}},
        {"tovik-large-1-0badf00d-" + digest + "0", {}, {}},
        {"tovik-upload-1-0badf00d-x.tmp", {}, {}},
        {"tovik-upload-1-0badf00d.tmp", {}, {}},
        {".tovik-s3-1-0badf00d-more", {}, {}},
        {".tovik-s3-1-more", {}, {}},
        {".notes.download.1-0badf00d", {}, {}},
        {".download.1-0badf00d", {}, {}},
        {".notes.tmp-1-0badf00d-0", {}, {}},
        {".notes.tovik-tmp-1-0badf00d-", {}, {}},
        {".model.bin.tovik-1-0badf00d", {}, {}},
        {"model.bin.tovik-42", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto temp = temp_folder_name(c.name);
        const auto program = program_folder_name(c.name, programs);
        // Only the form is compared, wrapped again so that refusal and the wrong form both show up
        // as a mismatch.
        EXPECT_EQ(temp ? std::optional(temp->form) : std::nullopt, c.temp);
        EXPECT_EQ(program ? std::optional(program->form) : std::nullopt, c.program);
        // Every name accepted here carries process id 1; program names are left out because some
        // rows use 7 or 42.
        if (temp) {
            EXPECT_EQ(temp->pid, 1u);
        }
        EXPECT_EQ(is_document_sibling(c.name), c.sibling);
        EXPECT_EQ(is_old_staging_file(c.name), c.old_staging);
    }
}

}  // namespace
}  // namespace tovik
