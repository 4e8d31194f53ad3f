#pragma once

#include "base/console.hpp"

namespace corvel {

// The process's own standard streams.
class SystemConsole final : public Console {
 public:
  [[nodiscard]] std::expected<void, RunError> print(std::string_view text) override;
  [[nodiscard]] std::expected<void, RunError> flush() override;
  void print_error(std::string_view text) override;
  [[nodiscard]] std::expected<std::string, RunError> read_line() override;
  [[nodiscard]] bool is_interactive() override;
  [[nodiscard]] bool output_is_terminal() override;
  [[nodiscard]] bool error_is_terminal() override;
};

}  // namespace corvel
