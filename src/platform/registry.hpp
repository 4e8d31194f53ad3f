#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The Windows registry, read only, through its 64-bit view; other platforms have none, and
// there every key is missing. Paths and texts are UTF-8 (WTF-8 for what Windows holds).
namespace corvel::platform {

// The two roots that per-user and machine-wide installers record themselves under.
enum class RegistryRoot { current_user, local_machine };

// The string value `name` of the key `path` under `root`; nothing when the key or the value
// is missing, or the value is not a string.
[[nodiscard]] std::optional<std::string> registry_string(RegistryRoot root, std::string_view path,
                                                         std::string_view name);

// The names of the subkeys of the key `path` under `root`; empty when the key is missing.
[[nodiscard]] std::vector<std::string> registry_subkeys(RegistryRoot root, std::string_view path);

// Whether `path` names a file that exists (not a folder).
[[nodiscard]] bool is_file(std::string_view path);

}  // namespace corvel::platform
