#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "r_helpers.hpp"

namespace corvel {

using r_code::HelperId;

// One R statement of a run, and the helpers of corvel's R that it calls.
struct RCall {
  std::string text;
  std::vector<HelperId> helpers;
};

// The R expression of one run, built statement by statement. The install's own statements
// (the library preamble, install.packages, update.packages, the remotes bootstrap,
// remotes::install_git, ...) are joined with "; " as R has always got them (with a line break
// after the ";" where a line would pass 200 characters); corvel's own
// statements stand on lines of their own, each after the definitions of the helpers it calls,
// which are written once, just before the first statement that needs them.
class RScript {
 public:
  // Appends `statement`, one of the install's own, after the definitions of `helpers`.
  void add(std::string statement, std::initializer_list<HelperId> helpers = {});
  // Appends `call`, one of corvel's own statements, after the definitions of its helpers.
  void add_own(const RCall& call);
  // Appends `statement`, one of corvel's own, after the definitions of `helpers`.
  void add_own(std::string statement, std::initializer_list<HelperId> helpers = {});

  [[nodiscard]] bool empty() const { return lines_.empty(); }
  // The expression.
  [[nodiscard]] std::string text() const;

 private:
  struct Line {
    std::string text;
    bool own;  // a definition or one of corvel's own statements, on lines of its own
  };
  void define(HelperId helper);

  std::vector<Line> lines_;
  std::vector<HelperId> defined_;
};

// The R call of `function` with `arguments` (R code each): on one line when it is short, else
// one argument a line.
[[nodiscard]] std::string r_call(std::string_view function, const std::vector<std::string>& arguments);

// The definition of `helper` as R gets it.
[[nodiscard]] std::string_view helper_definition(HelperId helper);

}  // namespace corvel
