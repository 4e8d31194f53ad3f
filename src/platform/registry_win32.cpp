#include <array>

#include "platform/registry.hpp"
#include "platform/windows.hpp"

namespace corvel::platform {
namespace {

HKEY root_key(RegistryRoot root) { return root == RegistryRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// An open registry key, closed when it goes out of scope; null when it could not be opened.
class UniqueKey {
 public:
  UniqueKey(RegistryRoot root, std::string_view path) {
    std::optional<std::wstring> wide = wtf8_to_wide(path);
    // The 64-bit view, where 64-bit programs record themselves, whatever view a 32-bit build
    // would get.
    if (wide && ::RegOpenKeyExW(root_key(root), wide->c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key_) != ERROR_SUCCESS)
      key_ = nullptr;
  }
  UniqueKey(const UniqueKey&) = delete;
  UniqueKey& operator=(const UniqueKey&) = delete;
  ~UniqueKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  [[nodiscard]] HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::optional<std::string> registry_string(RegistryRoot root, std::string_view path, std::string_view name) {
  UniqueKey key(root, path);
  std::optional<std::wstring> wide_name = wtf8_to_wide(name);
  if (key.get() == nullptr || !wide_name) return std::nullopt;
  std::wstring value(MAX_PATH, L'\0');
  while (true) {
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    LSTATUS status =
        ::RegGetValueW(key.get(), nullptr, wide_name->c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &size);
    if (status == ERROR_MORE_DATA) {
      value.resize(size / sizeof(wchar_t) + 1);
      continue;
    }
    if (status != ERROR_SUCCESS) return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    if (std::size_t end = value.find(L'\0'); end != std::wstring::npos) value.resize(end);
    return wide_to_wtf8(value);
  }
}

std::vector<std::string> registry_subkeys(RegistryRoot root, std::string_view path) {
  UniqueKey key(root, path);
  std::vector<std::string> names;
  if (key.get() == nullptr) return names;
  std::array<wchar_t, 256> name{};  // the longest name a registry key may have, and its NUL
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    LSTATUS status = ::RegEnumKeyExW(key.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_SUCCESS) names.push_back(wide_to_wtf8({name.data(), length}));
  }
  return names;
}

bool is_file(std::string_view path) {
  std::optional<std::wstring> wide = wtf8_to_wide(path);
  if (!wide) return false;
  DWORD attributes = ::GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace corvel::platform
