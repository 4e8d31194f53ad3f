#pragma once

// Files that the tool writes whole for the user: a regular file is replaced in one step, so
// that a reader sees the old file or the new one and never part of one; anything else that
// can be written (a pipe, a FIFO, a device, one of our own descriptors) is written in place.

#include <expected>
#include <string>
#include <string_view>

#include "platform/os_family.hpp"
#include "platform/system_error.hpp"

namespace corvel::platform {

// How an output file is written, by what its path names now.
enum class OutputKind {
  replaced,  // a regular file, or nothing yet: a new file beside it is renamed over it
  in_place,  // anything else: opened and written as it stands
};

// Where and how the output file at a path is written.
struct OutputTarget {
  OutputKind kind = OutputKind::replaced;
  // The file to write: for a replaced file the regular file itself, symbolic links followed
  // (renaming over the link would replace the link); else the path as given.
  std::string path;
  // For a replaced file, the folder that holds it, where its new copy is made.
  std::string folder;
};

// Whether the UTF-8 path `path` names one of a process's open descriptors on `family` rather
// than a file of its own (/dev/stdout, /dev/fd/N, /proc/self/fd/N and the like): what it
// leads to is the stream of whoever started us, written in place even when a regular file
// stands behind it, so that it is added to and never replaced.
[[nodiscard]] bool names_open_descriptor(std::string_view path, OsFamily family);

// Whether the UTF-8 path `path` names our own standard output on `family` (/dev/stdout,
// /dev/fd/1 and the like), which is then better written as such than opened again: on Linux
// an open of it opens a regular file anew, at its start.
[[nodiscard]] bool names_standard_output(std::string_view path, OsFamily family);

// How the output file at the UTF-8 path `path` is to be written, by what it names now.
[[nodiscard]] OutputTarget output_target(std::string_view path);

// The system's folder for temporary files (TMPDIR, or /tmp; on Windows TEMP and the like).
[[nodiscard]] std::string temporary_folder();

// Who may read a new file.
enum class FileAccess {
  usual,       // as any file we make: whatever the user's settings allow (the umask)
  ours_alone,  // us alone
};

// Make a new empty file at the UTF-8 path `path` with `access`; fails, with AlreadyExists as
// its kind, when anything is there already, a link included.
[[nodiscard]] std::expected<void, SystemError> create_new_file(std::string_view path, FileAccess access);

// A new empty file that nobody else has opened, in `folder` (the system's temporary folder
// when empty, and then readable by us alone), named `stem` and a random part; gives its path.
[[nodiscard]] std::expected<std::string, SystemError> create_unique_file(std::string_view folder,
                                                                         std::string_view stem);

// How write_file writes.
enum class WriteMode {
  from_start,  // the file's old content is dropped
  appended,    // after what the file holds; the file must exist (a stream is never created)
};

// Write all of `bytes` to the file at the UTF-8 path `path` as `mode` says.
[[nodiscard]] std::expected<void, SystemError> write_file(std::string_view path, std::string_view bytes,
                                                          WriteMode mode);

// Put the file at `from` in the place of the one at `to` (or where none is yet) in one step,
// its content on the disk first.
[[nodiscard]] std::expected<void, SystemError> replace_file(std::string_view from, std::string_view to);

// Remove the file at `path`; nothing when there is none or it can't be removed.
void remove_file(std::string_view path);

}  // namespace corvel::platform
