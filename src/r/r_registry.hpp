#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where R's Windows installer records itself, and which of its records names the R to run. R's
// installer does not put Rscript.exe on PATH, so this is where a Windows user's R is found.
// All but registered_rscript is pure and portable, so that the tests of every platform check it.
namespace corvel {

// The one-line hint printed after the report that Rscript.exe was not found.
inline constexpr std::string_view R_NOT_FOUND_HINT =
    "hint: Rscript.exe was found neither on PATH nor through the registry keys "
    "HKCU\\SOFTWARE\\R-core\\R, HKCU\\SOFTWARE\\R-core\\R64, HKLM\\SOFTWARE\\R-core\\R and "
    "HKLM\\SOFTWARE\\R-core\\R64 (their InstallPath value or that of a version subkey); "
    "install R, or add the folder that holds Rscript.exe to PATH";

// One version subkey of a registry key: its name (such as "4.2.2") and its InstallPath value,
// when it has one.
struct RVersionRecord {
  std::string version;
  std::optional<std::string> install_path;
};

// Whether version `a` is older than `b`, comparing their dot-separated numbers as numbers
// (4.9.1 < 4.10.0); a missing number counts as 0 and the digits a number starts with are its
// value. Nothing when either name does not start with a digit.
[[nodiscard]] std::optional<bool> r_version_less(std::string_view a, std::string_view b);

// The folder that one registry key names: its own InstallPath (`key_install_path`) when it has
// one, else the InstallPath of its newest version subkey among `versions` that has one.
// Subkeys whose names are not versions are passed over.
[[nodiscard]] std::optional<std::string> r_install_path(const std::optional<std::string>& key_install_path,
                                                        const std::vector<RVersionRecord>& versions);

// The files, in order, that may be the Rscript.exe of the R installed in `install_path`:
// bin\Rscript.exe, then bin\x64\Rscript.exe.
[[nodiscard]] std::vector<std::string> rscript_candidates(std::string_view install_path);

// The Rscript.exe of the R that the first of R's registry keys records, when there is one
// and the file exists; nothing on platforms without a registry.
[[nodiscard]] std::optional<std::string> registered_rscript();

}  // namespace corvel
