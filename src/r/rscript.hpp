#pragma once

#include <cstddef>
#include <string_view>

#include "platform/os_family.hpp"

// How R's script runner is started with an expression; the install and the mirror-list query
// start it alike.
namespace corvel {

// R's script runner, started by this bare name through the program search (on Windows, then
// through where R's installer records itself).
inline constexpr std::string_view RSCRIPT = "Rscript";

// The argument that hands Rscript the expression that follows it.
inline constexpr std::string_view EXPRESSION_FLAG = "-e";

// R keeps all -e text in a buffer of this many bytes; an expression that does not fit is
// dropped with a warning, and R then reads its commands from standard input instead.
inline constexpr std::size_t R_EXPRESSION_BUFFER = 10000;

// The environment variable of R's process that carries an expression too long for -e.
inline constexpr std::string_view EXPRESSION_VARIABLE = "CORVEL_EXPRESSION";

// The -e expression that runs the one in EXPRESSION_VARIABLE as R runs -e text: each
// statement in the global environment, its visible value printed, the first error ending R
// with status 1. The variable is removed first, so that R's own children don't carry it.
inline constexpr std::string_view RUN_EXPRESSION_VARIABLE =
    "local({text <- Sys.getenv(\"CORVEL_EXPRESSION\"); Sys.unsetenv(\"CORVEL_EXPRESSION\"); "
    "for (statement in parse(text = text)) {result <- withVisible(eval(statement, globalenv())); "
    "if (result$visible) print(result$value)}})";

// The longest value, in UTF-16 code units, that a Windows environment variable holds,
// counting its name, the '=' and the terminating NUL.
inline constexpr std::size_t WINDOWS_ENVIRONMENT_ENTRY_LIMIT = 32767;

// How `expression` reaches R.
enum class ExpressionChannel {
  argument,  // as the -e argument itself
  variable,  // in EXPRESSION_VARIABLE, run by RUN_EXPRESSION_VARIABLE
  too_long,  // neither can carry it
};

// The bytes that R counts for `expression` given as one -e argument on `family`: on POSIX,
// R's shell front end writes each space and each line feed as three bytes (~+~, ~n~) before
// R measures it; on Windows R measures the UTF-8 bytes as they are.
[[nodiscard]] std::size_t r_counted_length(std::string_view expression, platform::OsFamily family);

// The channel that carries `expression` to R on `family`: the argument while R takes it whole
// (its count plus a line feed and a NUL fit R_EXPRESSION_BUFFER), else the variable, unless
// that is too small for it (Windows).
[[nodiscard]] ExpressionChannel expression_channel(std::string_view expression, platform::OsFamily family);

}  // namespace corvel
