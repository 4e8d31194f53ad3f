#include <sys/stat.h>

#include <string>

#include "platform/registry.hpp"

namespace corvel::platform {

std::optional<std::string> registry_string(RegistryRoot, std::string_view, std::string_view) { return std::nullopt; }

std::vector<std::string> registry_subkeys(RegistryRoot, std::string_view) { return {}; }

bool is_file(std::string_view path) {
  struct stat info {};
  return ::stat(std::string(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace corvel::platform
