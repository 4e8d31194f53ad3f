#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_error.hpp"

namespace corvel {
namespace {

using platform::ErrorKind;
using platform::SystemError;

TEST(DiagnosticForm, EscapesMessagesOntoOneLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no packages or git sources provided", R"("no packages or git sources provided")"},
      {"two\nlines \"quoted\"", R"("two\nlines \"quoted\"")"},
      {"tab\tcr\rback\\slash", R"("tab\tcr\rback\\slash")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"it's Zürich, São Paulo, 東京 🎉", "\"it's Zürich, São Paulo, 東京 🎉\""},
      {"e\u0301", R"("e\u{301}")"},                                       // a combining mark
      {"\u00a0\u2028\u200b\u00ad", R"("\u{a0}\u{2028}\u{200b}\u{ad}")"},  // separators and format characters
      {"\u0085", R"("\u{85}")"},
      {"\xff", "\"\uFFFD\""},  // bytes that are not UTF-8 show as the replacement character
      {"", R"("")"},
  };
  for (const auto& [text, form] : cases) EXPECT_EQ(diagnostic_form(RunError::message(text)), form) << text;
}

TEST(DiagnosticForm, SystemErrorsInStructureForm) {
  EXPECT_EQ(diagnostic_form(RunError::system(SystemError::with_text(ErrorKind::NotFound, "program not found"))),
            R"(Error { kind: NotFound, message: "program not found" })");
  EXPECT_EQ(diagnostic_form(RunError::system(SystemError::with_text(ErrorKind::InvalidData, "bad bytes"))),
            R"(Error { kind: InvalidData, message: "bad bytes" })");
}

}  // namespace
}  // namespace corvel
