// Output files: which paths are streams, and a file written, replaced and added to.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_kind.hpp"
#include "platform/output_file.hpp"

namespace corvel::platform {
namespace {

// Each row is asked under both families, and Windows must answer no to each path. A number alone
// after the folder makes a descriptor: "/dev/fd/63" counts, "/dev/fd/" and "/dev/fd/1x" do not.
TEST(NamesOpenDescriptor, KnowsTheDescriptorPathsOfPosixAlone) {
  struct Case {
    std::string_view path;
    bool descriptor;
    // Set only in rows where descriptor is set as well. "/proc/1234/fd/1" is descriptor 1 of a
    // process given by its number, so it is a descriptor but not taken for our standard output.
    bool standard_output;
  };
  const Case cases[] = {
      {"/dev/stdout", true, true},
      {"/dev/fd/1", true, true},
      {"/proc/self/fd/1", true, true},
      {"/dev/stderr", true, false},
      {"/dev/fd/63", true, false},
      {"/proc/1234/fd/1", true, false},
      {"/proc/thread-self/fd/7", true, false},
      // Files of their own, even where they live in /dev or /proc.
      {"/dev/shm/report.json", false, false},
      {"/dev/fd/", false, false},
      {"/dev/fd/1x", false, false},
      {"/proc/self/fdinfo/1", false, false},
      {"/proc/x/fd/1", false, false},
      {"report.json", false, false},
      {"-", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(names_open_descriptor(c.path, OsFamily::posix), c.descriptor);
    EXPECT_EQ(names_standard_output(c.path, OsFamily::posix), c.standard_output);
    EXPECT_FALSE(names_open_descriptor(c.path, OsFamily::windows));
    EXPECT_FALSE(names_standard_output(c.path, OsFamily::windows));
  }
}

// Gives each test a folder named after it, so the tests share no files, and removes it afterwards
// with whatever drafts are left in it.
class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            (std::string("corvel-output-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Succeeds also when the folder is there already, as after a run that was cut short.
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Forward slashes on every platform, so that the result can be compared as text with the path of
  // an OutputTarget.
  [[nodiscard]] std::string at(std::string_view name) const { return (root_ / name).generic_string(); }
  [[nodiscard]] std::string folder() const { return root_.generic_string(); }

  // The placeholder keeps a failed read apart from an empty file: the check of a fresh draft
  // against "" would otherwise pass on an unreadable one.
  static std::string read(const std::string& path) { return read_text_file(path).value_or("<unreadable>"); }

 private:
  std::filesystem::path root_;
};

TEST_F(OutputFile, RegularFilesAndNewOnesAreReplacedAnythingElseWrittenInPlace) {
  // The temporary stream closes at the end of the statement, so the file is there and complete
  // before it is looked at.
  std::ofstream(at("old.json")) << "old";
  std::filesystem::create_directory(at("folder"));
  const OutputTarget old = output_target(at("old.json"));
  EXPECT_EQ(old.kind, OutputKind::replaced);
  // Compared as files, not as text: the temporary folder may be spelled differently once links in
  // it are resolved.
  EXPECT_TRUE(same_file(old.folder, folder()));
  const OutputTarget fresh = output_target(at("new.json"));
  EXPECT_EQ(fresh.kind, OutputKind::replaced);
  EXPECT_EQ(fresh.path, at("new.json"));
  // A bare name is replaced in the current folder.
  EXPECT_EQ(output_target("report.json").folder, ".");
  // A folder is no file to replace: writing it fails as it stands.
  EXPECT_EQ(output_target(at("folder")).kind, OutputKind::in_place);
}

TEST_F(OutputFile, ADraftReplacesTheFileWholeAndAStreamIsAddedTo) {
  std::ofstream(at("report.json")) << "earlier";
  // The draft is made in the target's own folder, since a rename can't cross file systems.
  auto draft = create_unique_file(folder(), ".draft-");
  ASSERT_TRUE(draft.has_value());
  auto another = create_unique_file(folder(), ".draft-");
  ASSERT_TRUE(another.has_value());
  EXPECT_NE(*draft, *another);
  EXPECT_EQ(read(*draft), "");
  // A name that is taken is never opened again.
  EXPECT_FALSE(create_new_file(*draft, FileAccess::usual).has_value());

  ASSERT_TRUE(write_file(*draft, "new\n", WriteMode::from_start).has_value());
  ASSERT_TRUE(replace_file(*draft, at("report.json")).has_value());
  EXPECT_EQ(read(at("report.json")), "new\n");
  // The draft was moved, not copied, so its name is gone.
  EXPECT_FALSE(std::filesystem::exists(*draft));

  ASSERT_TRUE(write_file(at("report.json"), "more\n", WriteMode::appended).has_value());
  EXPECT_EQ(read(at("report.json")), "new\nmore\n");
  // Nothing is made where a stream was meant.
  EXPECT_FALSE(write_file(at("gone"), "x", WriteMode::appended).has_value());
  EXPECT_FALSE(std::filesystem::exists(at("gone")));
  // The second call finds nothing to remove and must pass quietly.
  remove_file(*another);
  remove_file(*another);
  EXPECT_FALSE(std::filesystem::exists(*another));
}

TEST_F(OutputFile, ADraftInTheTemporaryFolder) {
  // An empty folder stands for the temporary one.
  auto draft = create_unique_file({}, "corvel-test-");
  ASSERT_TRUE(draft.has_value());
  EXPECT_TRUE(same_file(std::filesystem::path(*draft).parent_path().generic_string(), temporary_folder()));
  remove_file(*draft);
}

}  // namespace
}  // namespace corvel::platform
