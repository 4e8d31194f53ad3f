// Output files on POSIX: FIFOs, links and descriptors.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/output_file.hpp"

namespace corvel::platform {
namespace {

TEST(OutputTargetPosix, FollowsLinksToFilesAndWritesFifosAndDescriptorsInPlace) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("corvel-output-posix-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "real");
  std::ofstream(root / "real" / "r.json") << "x";
  std::filesystem::create_symlink(root / "real" / "r.json", root / "link.json");
  std::filesystem::create_symlink(root / "nowhere", root / "dangling.json");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

  // The rename goes over the file the link leads to, in that file's folder.
  const OutputTarget linked = output_target((root / "link.json").string());
  EXPECT_EQ(linked.kind, OutputKind::replaced);
  EXPECT_EQ(linked.path, std::filesystem::canonical(root / "real" / "r.json").string());
  EXPECT_EQ(linked.folder, std::filesystem::canonical(root / "real").string());
  EXPECT_EQ(output_target((root / "dangling.json").string()).kind, OutputKind::replaced);
  EXPECT_EQ(output_target((root / "fifo").string()).kind, OutputKind::in_place);
  EXPECT_EQ(output_target("/dev/null").kind, OutputKind::in_place);
  // Even where a regular file stands behind it, a descriptor is the caller's stream.
  EXPECT_EQ(output_target("/dev/stdout").kind, OutputKind::in_place);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace corvel::platform
