// The names of the working files and folders that runs of this tool make:
// the temporary siblings of documents, chunk folders and upload files in the
// temporary folder, and the program being fetched beside the tool's own. They
// are built and recognised here only, so that the runs that write them and
// the sweeps that remove what killed runs left agree on every name.
//
// Each name carries the run's tag, "{pid}-{8 lower-case hex digits}": the
// process id and digits drawn once per process from the system's random
// source. The id alone does not tell runs apart: two runs that are each pid 1
// of their own pid namespace (containers or jobs sharing a folder) have the
// same one. Earlier builds wrote the bare process id; those names are still
// recognised, as of the bare form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/held_working_entry.hpp"

namespace tovik::working_names {

// This process's tag: "{pid}-{8 lower-case hex digits}". The digits are
// drawn on first use and again only in a process forked since.
std::string run_tag();

// ".{file_name}.tovik-tmp-{tag}-{n}": a document's temporary sibling.
std::string document_sibling(std::string_view file_name, std::uint64_t n);
// "tovik-large-{tag}-{digest}": a chunk folder in the temporary folder.
std::string chunk_folder(std::string_view digest);
// "tovik-upload-{tag}-{n}.tmp": an upload's staging file in the temporary folder.
std::string upload_file(std::uint64_t n);
// ".tovik-s3-{tag}": the folder a build of the tool is downloaded into,
// beside the tool's program.
std::string program_download_folder();
// ".tovik-download.{tag}": the build that setup installs, beside its target.
std::string setup_download();
// ".{program}.download.{tag}": the build that self-update puts in place of
// the program named `program`, beside it.
std::string self_update_download(std::string_view program);
// ".{program}.download.": how every name of `self_update_download` begins.
std::string self_update_download_prefix(std::string_view program);
// ".tovik-link.{tag}": the held folder that setup makes its new command link
// in, beside the link it replaces, until the link is renamed out of it.
std::string command_link_folder();

// Which form a recognised name has.
enum class NameForm {
    tagged,    // the run's tag: its lock alone tells whether its run lives
    bare_pid,  // an earlier build's process id alone
};

// A recognised working name held by its run: the kind of entry it names,
// the id of the process that made it and the form of its name.
struct HeldName {
    WorkingEntryKind kind;
    std::uint32_t pid;
    NameForm form;
};

// The held names of the temporary folder: chunk folders and upload files.
std::optional<HeldName> temp_folder_name(std::string_view name);
// The held names beside the tool's program: the download folder, setup's
// download and self-update's download for one of `programs` (the file names
// of the tool's programs there; the hidden names of other files, such as
// ".notes.download.42", are not the tool's).
std::optional<HeldName> program_folder_name(std::string_view name, std::span<const std::string_view> programs);
// The held names of the user's program folder: setup's command link folder.
std::optional<HeldName> user_program_folder_name(std::string_view name);
// A document's temporary sibling, of either form.
bool is_document_sibling(std::string_view name);
// ".{file}.tovik-{pid}": a staging file of earlier builds, which wrote it
// only while they held the folder's run lock.
bool is_old_staging_file(std::string_view name);

}  // namespace tovik::working_names
