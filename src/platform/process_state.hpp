#pragma once

#include <string>
#include <vector>

#include "platform/process.hpp"

// The state of this process itself: how it starts, what its command line holds, how it ends.
namespace corvel::platform {

// Put the process into a sane state before anything else runs: standard streams that are
// missing swallow writes, and signal dispositions inherited from odd parents are reset.
// Gives the words of our command line as UTF-8, the program path first; a word that is not
// valid Unicode comes back as bytes that are not valid UTF-8. `argc` and `argv` are main's;
// platforms that read their command line elsewhere ignore them.
[[nodiscard]] std::vector<std::string> init_process(int argc, char** argv);

// Whether this process runs with the rights of the system's superuser (root), which alone may
// install system packages. Windows has no such user for corvel: always false there.
[[nodiscard]] bool is_superuser();

// End the process with `code`. Standard output is the caller's to flush first.
[[noreturn]] void exit_process(ExitStatus code);

}  // namespace corvel::platform
