#include "r/r_registry.hpp"

#include <cstdint>

#include "platform/registry.hpp"

namespace corvel {
namespace {

// Where R's installer records itself, per user first, then for the machine.
constexpr platform::RegistryRoot R_REGISTRY_ROOTS[] = {platform::RegistryRoot::current_user,
                                                       platform::RegistryRoot::local_machine};
constexpr std::string_view R_REGISTRY_KEYS[] = {R"(SOFTWARE\R-core\R)", R"(SOFTWARE\R-core\R64)"};
constexpr std::string_view R_INSTALL_PATH_VALUE = "InstallPath";

// The folder of the R that `root`\`key` records (see r_install_path).
std::optional<std::string> registered_r_folder(platform::RegistryRoot root, std::string_view key) {
  std::optional<std::string> own = platform::registry_string(root, key, R_INSTALL_PATH_VALUE);
  std::vector<RVersionRecord> versions;
  if (!own) {
    for (std::string& version : platform::registry_subkeys(root, key)) {
      const std::string subkey = std::string(key) + "\\" + version;
      versions.push_back({std::move(version), platform::registry_string(root, subkey, R_INSTALL_PATH_VALUE)});
    }
  }
  return r_install_path(own, versions);
}

// The numbers of `version`, or nothing when it does not start with one.
std::optional<std::vector<std::uint64_t>> version_numbers(std::string_view version) {
  if (version.empty() || version.front() < '0' || version.front() > '9') return std::nullopt;
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  while (start <= version.size()) {
    std::size_t end = version.find('.', start);
    if (end == std::string_view::npos) end = version.size();
    std::uint64_t number = 0;
    for (std::size_t i = start; i < end && version[i] >= '0' && version[i] <= '9'; ++i) {
      // Saturate rather than wrap: no real version comes near, and a wrapped one would sort wrongly.
      number = number > UINT64_MAX / 10 ? UINT64_MAX : number * 10 + static_cast<std::uint64_t>(version[i] - '0');
    }
    numbers.push_back(number);
    start = end + 1;
  }
  while (!numbers.empty() && numbers.back() == 0) numbers.pop_back();  // 4.2 is 4.2.0
  return numbers;
}

}  // namespace

std::optional<bool> r_version_less(std::string_view a, std::string_view b) {
  auto left = version_numbers(a);
  auto right = version_numbers(b);
  if (!left || !right) return std::nullopt;
  return *left < *right;
}

std::optional<std::string> r_install_path(const std::optional<std::string>& key_install_path,
                                          const std::vector<RVersionRecord>& versions) {
  if (key_install_path && !key_install_path->empty()) return key_install_path;
  const RVersionRecord* newest = nullptr;
  for (const RVersionRecord& record : versions) {
    if (!record.install_path || record.install_path->empty() || !version_numbers(record.version)) continue;
    if (newest == nullptr || r_version_less(newest->version, record.version).value_or(false)) newest = &record;
  }
  if (newest == nullptr) return std::nullopt;
  return newest->install_path;
}

std::vector<std::string> rscript_candidates(std::string_view install_path) {
  std::string folder(install_path);
  if (folder.empty()) return {};
  if (folder.back() != '\\' && folder.back() != '/') folder.push_back('\\');
  return {folder + "bin\\Rscript.exe", folder + "bin\\x64\\Rscript.exe"};
}

std::optional<std::string> registered_rscript() {
  for (platform::RegistryRoot root : R_REGISTRY_ROOTS) {
    for (std::string_view key : R_REGISTRY_KEYS) {
      std::optional<std::string> folder = registered_r_folder(root, key);
      if (!folder) continue;
      for (std::string& candidate : rscript_candidates(*folder))
        if (platform::is_file(candidate)) return std::move(candidate);
    }
  }
  return std::nullopt;
}

}  // namespace corvel
