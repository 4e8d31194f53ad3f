#pragma once

#include <string_view>

// How R's script runner is started with an expression; the install and the mirror-list query
// start it alike.
namespace corvel {

// R's script runner, started by this bare name through the program search.
inline constexpr std::string_view RSCRIPT = "Rscript";

// The argument that hands Rscript the expression that follows it.
inline constexpr std::string_view EXPRESSION_FLAG = "-e";

}  // namespace corvel
