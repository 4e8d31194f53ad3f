#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/file_kind.hpp"

namespace corvel {

// What one package word of the command line asks for.
struct PackageWord {
  enum class Kind {
    name,   // a package from the repositories
    pin,    // NAME@VERSION: that version of a package from the repositories
    local,  // a package file or folder on this machine
  };
  Kind kind = Kind::name;
  std::string name;     // the package's name; for a local package, its path as written
  std::string version;  // for a pin only

  friend bool operator==(const PackageWord&, const PackageWord&) = default;
};

// Whether `name` is a package name by R's rule: an ASCII letter, then ASCII letters, digits
// and '.', at least two characters, and no '.' at the end.
[[nodiscard]] bool is_package_name(std::string_view name);

// Whether `version` is a version as R's package_version reads it: numbers separated by '.'
// or '-', at least two of them.
[[nodiscard]] bool is_version(std::string_view version);

// What to add to the refusal of a missing `path` that starts with "~": corvel reads it as the
// file system does, a folder of that name, and leaves the home folder to the shell; empty for
// any other path.
[[nodiscard]] std::string_view tilde_hint(std::string_view path);

// What `word` asks for, looking at the file system through `look` for words that are paths;
// or the refusal, which says what to write instead. A word is a path when it holds a '/' or
// '\' or ends in .tar.gz, .tgz or .zip, or when it is no package name but names a folder
// ("." does); a package name stays one even where a folder of that name exists.
[[nodiscard]] std::expected<PackageWord, std::string> classify_package_word(
    std::string_view word, platform::FileKind (*look)(std::string_view) = platform::file_kind);

}  // namespace corvel
