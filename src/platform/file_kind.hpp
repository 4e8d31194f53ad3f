#pragma once

#include <string_view>

namespace corvel::platform {

// What a path names on the file system, as far as the command line cares.
enum class FileKind { missing, file, folder };

// What the UTF-8 path `path` names now, following symbolic links; anything that can't be
// looked at counts as missing.
[[nodiscard]] FileKind file_kind(std::string_view path);

}  // namespace corvel::platform
