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
    "Bioconductor": {"Version": "3.19"},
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
  EXPECT_EQ(lockfile->bioc_packages, std::vector<std::string>{"Biobase"});
  EXPECT_EQ(lockfile->bioc_version, "3.19");
  EXPECT_EQ(lockfile->repositories, (std::vector<std::string>{"https://cran.example/", "https://mine.example/"}));
  ASSERT_EQ(lockfile->git.size(), 2U);
  EXPECT_EQ(lockfile->git[0].url, "https://git.example/team/other.git");
  EXPECT_EQ(lockfile->git[0].ref, "fedcba9");
  EXPECT_EQ(lockfile->git[1].host, &GIT_HOSTS[0]);
  EXPECT_EQ(lockfile->git[1].owner_repo, "own/repo");
  EXPECT_EQ(lockfile->git[1].subdir, "pkg/tool");
  EXPECT_EQ(lockfile->git[1].ref, "0123abc");
}

// A RemoteUrl with credentials gives a source whose URL holds none, with its subfolder or not.
TEST(ReadLockfile, CredentialsOfARemoteUrlStayOutOfItsUrl) {
  for (const std::string subdir : {"", "pkg"}) {
    const auto lockfile = read_lockfile(R"({"Packages": {"ab": {"Version": "1.0", "Source": "git",
        "RemoteUrl": "https://u:TOKEN@git.example/team/ab", "RemoteSubdir": ")" +
                                        subdir + R"(", "RemoteSha": "0123abc"}}})");
    ASSERT_TRUE(lockfile.has_value()) << lockfile.error();
    ASSERT_EQ(lockfile->git.size(), 1U);
    EXPECT_EQ(lockfile->git[0].url, "https://git.example/team/ab");
    EXPECT_EQ(lockfile->git[0].credentials, "u:TOKEN");
    EXPECT_EQ(lockfile->git[0].subdir, subdir);
  }
  const auto refused = read_lockfile(R"({"Packages": {"ab": {"Version": "1.0", "Source": "git",
      "RemoteUrl": "https://u:TOKEN@git.example/a;b", "RemoteSha": "0123abc"}}})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().find("TOKEN"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("https://***@git.example/a;b"), std::string::npos) << refused.error();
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
      {R"j({"Bioconductor": {"Version": 3.18}, "Packages": {}})j", "\"Bioconductor\".\"Version\" is not a version"},
      {R"j({"Bioconductor": {"Version": "3.18; id"}, "Packages": {}})j", "\"Bioconductor\".\"Version\""},
      {R"j({"Bioconductor": {"Version": "devel"}, "Packages": {}})j", "\"Bioconductor\".\"Version\""},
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

// A lockfile with no packages whose "x" holds `levels` arrays, one inside the other.
std::string nested(std::size_t levels) {
  // nested(2) gives {"Packages": {}, "x": [[]]}. The enclosing object counts as a level too, so
  // nested(63) is 64 levels deep and accepted, while nested(64) is 65 deep and refused.
  return R"({"Packages": {}, "x": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// A lockfile whose only record is `ab` with `fields` added to a git record of its own.
std::string git_record(const std::string& fields) {
  // The fields are pasted in after a comma, so they must be non-empty, already escaped as JSON and
  // without a trailing comma. The three closing braces end the record, "Packages" and the
  // lockfile.
  return R"({"Packages": {"ab": {"Package": "ab", "Version": "1.0", "Source": "git", )" + fields + "}}}";
}

TEST(ReadLockfile, RefusesOddAndHostileRecordsNamingThem) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Ends in a comma and a space so that a "RemoteSha" field can follow it directly.
  const std::string url = R"("RemoteUrl": "https://git.example/ab.git", )";
  const std::vector<Case> cases = {
      {nested(64), "nested more than 64 levels deep"},
      {R"({"Packages": {"ab": )" + std::string(100000, '['), "nested more than 64 levels deep"},
      {R"({"Packages": {"ab": {"Version": "1.0", "Source": "Repository"},
                        "ab": {"Version": "2.0", "Source": "Repository"}}})",
       "package 'ab': recorded twice"},
      {R"({"Packages": {"ab": {"Version": "1.0", "Source": "Repository", "Version": "2.0"}}})",
       R"(package 'ab': "Version" given twice)"},
      {R"({"Packages": {"ab": {"Version": "1.0", "Requirements": [{"x": 1, "x": 2}]}}})",
       R"(package 'ab': "Requirements"."x" given twice)"},
      {R"({"R": {"Version": "4.4.1", "Version": "4.4.2"}, "Packages": {}})", R"("R"."Version" given twice)"},
      {R"({"Packages": {}, "Packages": {"ab": {}}})", R"("Packages" given twice)"},
      {R"({"Packages": {"ab": {"Package": "cd", "Version": "1.0", "Source": "Repository"}}})",
       R"(package 'ab': its "Package" is 'cd')"},
      {R"({"Packages": {"ab": {"Package": ["ab"], "Version": "1.0", "Source": "Repository"}}})",
       R"(package 'ab': its "Package" is ["ab"])"},
      {R"({"Packages": {"a\u0000b": {"Version": "1.0", "Source": "Repository"}}})",
       R"(package "a\0b": not a package name)"},
      {R"({"Packages": {"ab": {"Version": "1.0\n", "Source": "Repository"}}})",
       R"(package 'ab': "Version" holds a control character)"},
      {git_record(R"("RemoteUrl": "https://git.example/ab.git\u0000x", "RemoteSha": "0123abc")"),
       R"(package 'ab': "RemoteUrl" holds a control character)"},
      {git_record(R"("RemoteUrl": "https://git.example/ab.git\u0085", "RemoteSha": "0123abc")"),
       R"(package 'ab': "RemoteUrl" holds a control character)"},
      {R"({"R": {"Repositories": [{"Name": "CRAN", "URL": "https://cran.example/\u0000"}]}, "Packages": {}})",
       R"(repository 'CRAN' of "R"."Repositories": its "URL" holds a control character)"},
      {R"({"R": {"Repositories": [{"URL": "https://a.example/"}, {"URL": "https://b.example/\t"}]},
          "Packages": {}})",
       R"(repository 2 of "R"."Repositories": its "URL" holds a control character)"},
      {git_record(url + R"("RemoteSha": "0123ab")"), R"(package 'ab': "RemoteSha" is not a commit hash: "0123ab")"},
      {git_record(url + R"("RemoteSha": "0123abg")"), R"(package 'ab': "RemoteSha" is not a commit hash: "0123abg")"},
      {git_record(url + R"("RemoteSha": "main")"), R"(package 'ab': "RemoteSha" is not a commit hash: "main")"},
      {git_record(url + R"("RemoteSha": ")" + std::string(41, 'a') + "\""),
       R"(package 'ab': "RemoteSha" is not a commit hash: ")" + std::string(41, 'a') + "\""},
  };
  for (const auto& [text, message] : cases) {
    const auto lockfile = read_lockfile(text);
    // Cuts the text short in the failure output, since one case is over 100000 characters long.
    ASSERT_FALSE(lockfile.has_value()) << text.substr(0, 200);
    EXPECT_EQ(lockfile.error(), message) << text.substr(0, 200);
  }
}

TEST(ReadLockfile, TakesWhatLiesJustInsideItsLimits) {
  EXPECT_TRUE(read_lockfile(nested(63)).has_value());
  for (const std::string sha : {std::string(7, 'a'), std::string(40, 'F'), std::string(64, '0')}) {
    const auto lockfile =
        read_lockfile(git_record(R"("RemoteUrl": "https://git.example/ab.git", "RemoteSha": ")" + sha + "\""));
    ASSERT_TRUE(lockfile.has_value()) << sha << ": " << lockfile.error();
    EXPECT_EQ(lockfile->git.at(0).ref, sha);
  }
  // Fields corvel does not read may hold any text, as renv's copies of DESCRIPTION do.
  const auto described = read_lockfile(
      R"({"Packages": {"ab": {"Package": "ab", "Version": "1.0", "Source": "Repository", "Title": "A\nB\u0001"}}})");
  EXPECT_TRUE(described.has_value()) << described.error();
  // A Bioconductor object without a release leaves the choice to the running R.
  const auto unversioned = read_lockfile(R"({"Bioconductor": {}, "Packages": {}})");
  ASSERT_TRUE(unversioned.has_value()) << unversioned.error();
  EXPECT_EQ(unversioned->bioc_version, std::nullopt);
}

}  // namespace
}  // namespace corvel
