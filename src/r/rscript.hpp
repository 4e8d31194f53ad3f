#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// The environment variables of R's process that carry what the -e argument can't: the run's
// statements, and corvel's own R, which the statements call. A text longer than
// VARIABLE_PART_LIMIT bytes goes on in further variables named NAME_2, NAME_3 and so on.
inline constexpr std::string_view EXPRESSION_VARIABLE = "CORVEL_EXPRESSION";
inline constexpr std::string_view CODE_VARIABLE = "CORVEL_R";

// The -e expression that runs what the variables carry as R runs -e text: corvel's own R
// first, then the statements, each in the global environment, its visible value printed, the
// first error ending R with status 1. The variables are removed first, so that R's own
// children don't carry them.
inline constexpr std::string_view RUN_EXPRESSION_VARIABLE =
    "local({take <- function(name) {text <- character(); part <- name; i <- 1; "
    "while (nzchar(Sys.getenv(part))) {text <- c(text, Sys.getenv(part)); Sys.unsetenv(part); "
    "i <- i + 1; part <- paste0(name, \"_\", i)}; paste(text, collapse = \"\")}; "
    "code <- take(\"CORVEL_R\"); expression <- take(\"CORVEL_EXPRESSION\"); "
    "for (statement in c(parse(text = code), parse(text = expression))) "
    "{result <- withVisible(eval(statement, globalenv())); if (result$visible) print(result$value)}})";

// The most bytes of one variable's part: well inside what Windows holds in one variable
// (32,767 UTF-16 code units, and UTF-8 has at least one byte for each) and Linux in one string
// of a new process (128 KiB).
inline constexpr std::size_t VARIABLE_PART_LIMIT = 30000;

// The most bytes of R that one run hands to R, statements and corvel's own R together: half of
// the smallest room for the arguments and environment of a new process on Linux and macOS
// (ARG_MAX: 2 MiB and 1 MiB), which the user's own environment shares.
inline constexpr std::size_t R_TEXT_LIMIT = 512 * 1024;

// One environment variable that carries a part of a text.
struct VariablePart {
  std::string name;
  std::string_view value;
};

// The variables that carry `text` under the name `name`: NAME, then NAME_2, NAME_3, ... each
// at most VARIABLE_PART_LIMIT bytes, cut between characters; none for an empty text.
[[nodiscard]] std::vector<VariablePart> variable_parts(std::string_view name, std::string_view text);

// How `expression` reaches R.
enum class ExpressionChannel {
  argument,  // as the -e argument itself
  variable,  // in EXPRESSION_VARIABLE, run by RUN_EXPRESSION_VARIABLE
};

// The bytes that R counts for `expression` given as one -e argument on `family`: on POSIX,
// R's shell front end writes each space and each line feed as three bytes (~+~, ~n~) before
// R measures it; on Windows R measures the UTF-8 bytes as they are.
[[nodiscard]] std::size_t r_counted_length(std::string_view expression, platform::OsFamily family);

// The channel that carries `expression` to R on `family`: the argument while R takes it whole
// (its count plus a line feed and a NUL fit R_EXPRESSION_BUFFER) and, on POSIX, R's shell-script
// front end would not change it; else the variables, which R reads as they stand. The front end
// would change an expression that holds a tab, a carriage return, "~", "*", "?" or a backslash,
// or a "[" inside a string literal (where every value is); R's indexing brackets in corvel's own
// code keep the argument.
[[nodiscard]] ExpressionChannel expression_channel(std::string_view expression, platform::OsFamily family);

}  // namespace corvel
