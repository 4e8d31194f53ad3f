#include "mirrors/choose_mirror.hpp"

namespace corvel {

std::expected<std::string, RunError> choose_mirror(std::string_view /*country*/) {
  // Placeholder until the mirror list and the prompt land: refuse rather than fall back to
  // the default repository.
  return std::unexpected(RunError::message("choosing a CRAN mirror by country is not supported yet"));
}

}  // namespace corvel
