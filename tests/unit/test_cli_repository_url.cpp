/*
 * Checks check_repository_url, which hands back an acceptable repository URL unchanged and
 * otherwise gives a reason that tells the user what to write instead. Both tests compare the
 * returned std::expected directly with the value or error they want.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/repository_url.hpp"

namespace corvel {
namespace {

// The folder names must match as whole path segments: srcs/contrib and src/contribs only resemble
// src/contrib, so they pass as roots.
TEST(CheckRepositoryUrl, AcceptsRepositoryRoots) {
  for (std::string url :
       {"https://cloud.r-project.org/", "http://127.0.0.1:8080/cran", "HTTPS://Cran.Example/", "file:///srv/cran",
        "file:///C:/R repo/", "file://server/share/cran", "https://ppm.example/cran/__linux__/jammy/latest",
        "https://h.example/srcs/contrib", "https://h.example/src/contribs", "https://h.example/q\"uote\\x\ty"}) {
    EXPECT_EQ(check_repository_url(url), url);
  }
}

TEST(CheckRepositoryUrl, RefusesWithWhatToWriteInstead) {
  const std::string not_a_url =
      "expected an http, https or file URL, such as https://cran.example.org/ or file:///srv/cran";
  const std::string no_host = "the URL names no host, such as https://cran.example.org/";
  auto inner = [](std::string folder, std::string root) {
    return "that is the repository's " + folder + " folder; name the repository itself: " + root;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notaurl", not_a_url},
      {"", not_a_url},
      {"cran.example.org", not_a_url},
      {"ftp://cran.example.org/", not_a_url},
      {"https:/cran.example.org/", not_a_url},
      {"file:/srv/cran", not_a_url},
      {"file://", not_a_url},
      {"https://", no_host},
      {"http:///cran", no_host},
      {"/srv/cran", "a folder is written as a file URL: file:///srv/cran"},
      {"C:\\R\\repo", "a folder is written as a file URL: file:///C:/R/repo"},
      {"https://host/cran/src/contrib", inner("src/contrib", "https://host/cran/")},
      {"https://host/cran/src/contrib/", inner("src/contrib", "https://host/cran/")},
      {"https://host/src/contrib/PACKAGES", inner("src/contrib", "https://host/")},
      {"https://ppm.example/cran/__linux__/jammy/latest/src/contrib",
       inner("src/contrib", "https://ppm.example/cran/__linux__/jammy/latest/")},
      {"https://host/bin/windows/contrib/4.4", inner("bin/windows", "https://host/")},
      {"https://host/r/bin/macosx/big-sur-arm64/contrib/4.4", inner("bin/macosx", "https://host/r/")},
      {"file:///srv/cran/src/contrib", inner("src/contrib", "file:///srv/cran/")},
  };
  for (const auto& [value, reason] : cases) {
    // Equality with std::unexpected holds only if the result is an error with this very text, so a
    // wrongly accepted value fails here too.
    EXPECT_EQ(check_repository_url(value), std::unexpected(reason)) << value;
  }
}

}  // namespace
}  // namespace corvel
