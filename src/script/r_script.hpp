#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvel {

// The R statements of one run, built statement by statement. The install's own statements (the
// library preamble, install.packages, update.packages, the remotes bootstrap,
// remotes::install_git) are joined with "; " as R has always got them (with a line break after
// the ";" where a line would pass 200 characters); the calls of corvel's own R stand on lines of
// their own.
class RScript {
 public:
  // Appends `statement`, one of the install's own.
  void add(std::string statement);
  // Appends `statement`, a call of corvel's own R, and notes that the run needs it.
  void add_own(std::string statement);

  [[nodiscard]] bool empty() const { return lines_.empty(); }
  // Whether a statement calls corvel's own R, which must then be defined before the run.
  [[nodiscard]] bool calls_corvel() const { return calls_corvel_; }
  // The statements.
  [[nodiscard]] std::string text() const;

 private:
  struct Line {
    std::string text;
    bool own;  // one of corvel's own calls, on lines of its own
  };

  std::vector<Line> lines_;
  bool calls_corvel_ = false;
};

// The R call of `function` with `arguments` (R code each): on one line when it is short, else
// one argument a line.
[[nodiscard]] std::string r_call(std::string_view function, const std::vector<std::string>& arguments);

// The R call c(...) of `items` (R code each), wrapped into lines of about 100 characters after
// the first when they are many.
[[nodiscard]] std::string r_vector(const std::vector<std::string>& items);

}  // namespace corvel
