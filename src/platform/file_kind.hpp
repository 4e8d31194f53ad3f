#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvel::platform {

// What a path names on the file system, as far as the command line cares.
enum class FileKind { missing, file, folder };

// What the UTF-8 path `path` names now, following symbolic links; anything that can't be
// looked at counts as missing.
[[nodiscard]] FileKind file_kind(std::string_view path);

// Whether the UTF-8 paths `a` and `b` name one and the same existing file, through links and
// other spellings; false when either can't be looked at.
[[nodiscard]] bool same_file(std::string_view a, std::string_view b);

// The bytes of the file at the UTF-8 path `path`, up to `limit` of them; nullopt when it can't
// be read or is longer.
[[nodiscard]] std::optional<std::string> read_text_file(std::string_view path, std::size_t limit = 64 << 20);

}  // namespace corvel::platform
