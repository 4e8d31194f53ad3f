#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/run_error.hpp"

namespace corvel {
namespace {

using platform::SystemError;

// OS error codes are errno values here; their texts are the C library's.
TEST(DiagnosticForm, OsErrorsWithErrnoTexts) {
  EXPECT_EQ(diagnostic_form(RunError::system(SystemError::os(EACCES))),
            "Os { code: " + std::to_string(EACCES) + R"(, kind: PermissionDenied, message: "Permission denied" })");
  EXPECT_EQ(
      diagnostic_form(RunError::system(SystemError::os(E2BIG))),
      "Os { code: " + std::to_string(E2BIG) + R"(, kind: ArgumentListTooLong, message: "Argument list too long" })");
  // A code that no class takes.
  EXPECT_EQ(
      diagnostic_form(RunError::system(SystemError::os(EDOM))),
      "Os { code: " + std::to_string(EDOM) + R"(, kind: Uncategorized, message: "Numerical argument out of domain" })");
}

}  // namespace
}  // namespace corvel
