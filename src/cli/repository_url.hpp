#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvel {

// `value` when it can name a package repository: an http, https or file URL of the
// repository's root. Otherwise the reason it can't, with what to write instead: the root for a
// URL of one of the repository's own folders (src/contrib, bin/windows/..., bin/macosx/...),
// the file URL for a local path.
[[nodiscard]] std::expected<std::string, std::string> check_repository_url(std::string_view value);

}  // namespace corvel
