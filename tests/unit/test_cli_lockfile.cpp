#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/lockfile.hpp"

namespace corvel {
namespace {

TEST(ReadLockfile, TakesEachSourceItsOwnWay) {
  const auto lockfile = read_lockfile(R"({
    "R": {"Version": "4.4.1", "Repositories": [{"Name": "CRAN", "URL": "https://cran.example/"},
                                               {"Name": "Mine", "URL": "https://mine.example/"}]},
    "Packages": {
      "zoo": {"Package": "zoo", "Version": "1.8-12", "Source": "Repository", "Repository": "CRAN"},
      "Biobase": {"Package": "Biobase", "Version": "2.64.0", "Source": "Bioconductor"},
      "tool": {"Package": "tool", "Version": "0.1.0", "Source": "GitHub", "RemoteUsername": "own",
               "RemoteRepo": "repo", "RemoteSha": "0123abc", "RemoteSubdir": "pkg/tool"},
      "other": {"Package": "other", "Version": "1.0", "Source": "git",
                "RemoteUrl": "https://git.example/team/other.git", "RemoteSha": "fedcba9"}
    }})");
  ASSERT_TRUE(lockfile.has_value()) << lockfile.error();
  EXPECT_EQ(lockfile->pins, (std::vector<Pin>{{"Biobase", "2.64.0"}, {"zoo", "1.8-12"}}));
  EXPECT_TRUE(lockfile->bioc);
  EXPECT_EQ(lockfile->repositories, (std::vector<std::string>{"https://cran.example/", "https://mine.example/"}));
  ASSERT_EQ(lockfile->git.size(), 2U);
  EXPECT_EQ(lockfile->git[0].url, "https://git.example/team/other.git");
  EXPECT_EQ(lockfile->git[0].ref, "fedcba9");
  EXPECT_EQ(lockfile->git[1].host, &GIT_HOSTS[0]);
  EXPECT_EQ(lockfile->git[1].owner_repo, "own/repo");
  EXPECT_EQ(lockfile->git[1].subdir, "pkg/tool");
  EXPECT_EQ(lockfile->git[1].ref, "0123abc");
}

TEST(ReadLockfile, RefusesWhatItCannotUseWithTheReason) {
  struct Case {
    std::string text;
    std::string reason_start;
  };
  const std::vector<Case> cases = {
      {"", "not JSON"},
      {"{\"Packages\": {", "not JSON"},
      {"[]", "not an renv lockfile"},
      {R"j({"packages": {}})j", "not an renv lockfile"},
      {R"j({"R": {"Repositories": "https://x/"}, "Packages": {}})j", "\"R\".\"Repositories\""},
      {R"j({"Packages": {"a": {"Version": "1.0", "Source": "Repository"}}})j", "package 'a': not a package name"},
      {R"j({"Packages": {"ab": {"Version": "latest", "Source": "Repository"}}})j", "package 'ab': no valid"},
      {R"j({"Packages": {"ab": {"Version": "1.0", "Source": "Local"}}})j", "package 'ab': source 'Local'"},
      {R"j({"Packages": {"ab": {"Version": "1.0", "Source": "GitHub", "RemoteUsername": "o$(id)",
          "RemoteRepo": "r", "RemoteSha": "abc"}}})j",
       "package 'ab': "},
      {R"j({"Packages": {"ab": {"Version": "1.0", "Source": "GitLab", "RemoteUsername": "o",
          "RemoteRepo": "r", "RemoteSha": "--upload-pack=touch"}}})j",
       "package 'ab': "},
      {R"j({"Packages": {"ab": {"Version": "1.0", "Source": "git", "RemoteUrl": "ext::sh -c id",
          "RemoteSha": "abc"}}})j",
       "package 'ab': "},
      {R"j({"Packages": {"ab": {"Version": "1.0", "Source": "GitHub", "RemoteUsername": "o",
          "RemoteRepo": "r"}}})j",
       "package 'ab': no \"RemoteSha\""},
  };
  for (const auto& [text, reason_start] : cases) {
    const auto lockfile = read_lockfile(text);
    ASSERT_FALSE(lockfile.has_value()) << text;
    EXPECT_TRUE(lockfile.error().starts_with(reason_start)) << text << "\n" << lockfile.error();
  }
}

}  // namespace
}  // namespace corvel
