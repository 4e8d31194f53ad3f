// The POSIX process layer in this process: children are sh scripts that note what reached them
// in a log and touch a file once they are ready, and a thread of the test signals us then, as a
// user or a supervisor would signal corvel.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/run_error.hpp"
#include "mirrors/mirror_list.hpp"
#include "platform/process.hpp"

namespace corvel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProcessPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvel-process-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (signaller_.joinable()) signaller_.join();
    fs::remove_all(dir_);
  }

  [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // `script` for sh, with READY and LOG standing for the files of this test.
  [[nodiscard]] std::vector<std::string> sh(std::string script) const {
    for (auto [name, file] : {std::pair{"READY", "ready"}, std::pair{"LOG", "log"}}) {
      for (std::size_t at = script.find(name); at != std::string::npos; at = script.find(name, at))
        script.replace(at, std::string_view(name).size(), path(file));
    }
    return {"-c", script};
  }

  [[nodiscard]] std::string log() const {
    std::ifstream in(path("log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Once the child has touched READY, and `settle` later, call `then` on a thread of ours.
  template <typename Then>
  void when_ready(Then then, std::chrono::milliseconds settle = 100ms) {
    signaller_ = std::thread([this, then, settle] {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!fs::exists(path("ready")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(settle);
      then();
    });
  }

  // Send `signal` to us once the child is ready.
  void signal_when_ready(int signal) {
    when_ready([signal] { ::kill(::getpid(), signal); });
  }

  fs::path dir_;
  std::thread signaller_;
};

TEST_F(ProcessPosix, RunProgramGivesTheExitStatus) {
  struct Case {
    std::string script;
    ExitStatus status;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0},
      {"exit 3", 3},
      // Killed by a signal: there is no exit status, so 128 plus the signal.
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    auto status = run_program("sh", sh(c.script));
    ASSERT_TRUE(status) << c.script;
    EXPECT_EQ(*status, c.status) << c.script;
  }
}

TEST_F(ProcessPosix, RunProgramCapturedReadsBothStreamsAndAnEmptyInput) {
  // More than a pipe holds on each stream, interleaved: read one after the other, it would
  // stall the child.
  auto run = run_program_captured(
      "sh", sh("i=0; while [ $i -lt 3000 ]; do echo out-$i; echo err-$i >&2; i=$((i+1)); done; cat; exit 4"));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 4U);
  EXPECT_FALSE(run->interrupted);
  EXPECT_TRUE(run->out.starts_with("out-0\n"));
  EXPECT_TRUE(run->out.ends_with("out-2999\n"));
  EXPECT_TRUE(run->err.ends_with("err-2999\n"));
}

TEST_F(ProcessPosix, AMissingProgramIsNotFound) {
  auto status = run_program("corvel-no-such-program", {});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), program_not_found());
}

// A child that runs a command and waits for it, as R runs an install: an interrupt does not
// end it (R ignores SIGINT while it waits), and the command ends on SIGINT. The next command
// must not start.
constexpr std::string_view LEADER_AND_INSTALL =
    "trap : INT; "
    "sh -c 'trap \"echo install-interrupted >> LOG; exit 1\" INT; touch READY; while :; do sleep 0.05; done'; "
    "echo next-install >> LOG";

TEST_F(ProcessPosix, ATerminationSignalEndsTheChildAndInterruptsItsGroup) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    fs::remove(path("ready"));
    fs::remove(path("log"));
    signal_when_ready(signal);
    auto status = run_program("sh", sh(std::string(LEADER_AND_INSTALL)));
    signaller_.join();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, static_cast<ExitStatus>(128 + signal));
    EXPECT_EQ(log(), "install-interrupted\n");
  }
}

TEST_F(ProcessPosix, ACapturedRunEndedByASignalSaysSo) {
  signal_when_ready(SIGTERM);
  auto run = run_program_captured("sh", sh("echo partial; touch READY; exec sleep 30"));
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->interrupted);
  EXPECT_EQ(run->status, static_cast<ExitStatus>(128 + SIGTERM));
  EXPECT_EQ(run->out, "partial\n");
}

// corvel stops at the query for the mirror list the way it stops at an install: with the
// signal's status and no report of R failing.
TEST_F(ProcessPosix, ASignalDuringTheMirrorQueryEndsWithItsStatusAndNoReport) {
  signal_when_ready(SIGTERM);
  auto run = run_program_captured("sh", sh("echo 'Error: broken' >&2; touch READY; exec sleep 30"));
  ASSERT_TRUE(run);
  auto mirrors = mirrors_from_run(*run);
  ASSERT_FALSE(mirrors);
  EXPECT_EQ(exit_status_of(mirrors.error()), static_cast<ExitStatus>(128 + SIGTERM));
  EXPECT_EQ(error_report(mirrors.error()), "");
}

TEST_F(ProcessPosix, AGroupThatIgnoresInterruptAndTerminateIsKilled) {
  signal_when_ready(SIGTERM);
  const auto start = std::chrono::steady_clock::now();
  auto status = run_program("sh", sh("trap '' INT TERM; touch READY; while :; do sleep 0.05; done"));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, static_cast<ExitStatus>(128 + SIGTERM));
  // SIGINT, then SIGTERM after a grace, then SIGKILL after another.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
}

// We are killed outright while an install runs: the guard ends the group as we would have. The
// leader notes its process id in LEADER first.
TEST_F(ProcessPosix, WhenWeAreKilledTheGuardEndsTheGroup) {
  const pid_t runner = ::fork();
  ASSERT_NE(runner, -1);
  if (runner == 0) {
    (void)run_program("sh", sh("echo $$ > " + path("leader") + "; " + std::string(LEADER_AND_INSTALL)));
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(path("ready")) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ::kill(runner, SIGKILL);
  ::waitpid(runner, nullptr, 0);
  pid_t leader = 0;
  std::ifstream(path("leader")) >> leader;
  ASSERT_GT(leader, 1);
  // The guard interrupts the install, and the leader, ended first, starts nothing further: an
  // interrupt alone would let it go on to the next install at once. (Whether the group is gone
  // can't be told here: its leader, orphaned, is reaped by whoever adopts it, if anyone does.)
  while (log().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log(), "install-interrupted\n");
  ::kill(-leader, SIGKILL);
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(ProcessPosix, AStoppedChildStaysStoppedWhenWeCannotStop) {
  // As in an orphaned process group, or with SIGTSTP ignored: raising it does not stop us.
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTSTP, &ignore, &saved);
  double cpu_while_stopped = -1;
  when_ready(
      [&] {
        const double before = cpu_seconds();
        std::this_thread::sleep_for(500ms);
        cpu_while_stopped = cpu_seconds() - before;
        ::kill(::getpid(), SIGTERM);
      },
      200ms);
  auto status = run_program("sh", sh("touch READY; kill -STOP $$; echo continued >> LOG"));
  signaller_.join();
  ::sigaction(SIGTSTP, &saved, nullptr);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, static_cast<ExitStatus>(128 + SIGTERM));
  // Continuing the child at once would see it stop again, and again: a busy loop.
  EXPECT_LT(cpu_while_stopped, 0.1);
  EXPECT_EQ(log(), "");
}

TEST_F(ProcessPosix, NeitherTheChildNorTheGuardHoldsOurDescriptors) {
  // A pipe of ours, closed on exec as all of ours are: the child can't hold it, and the guard,
  // which does not exec, must close it.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  bool end_of_file = false;
  when_ready([&] {
    ::close(ends[1]);
    pollfd reader{ends[0], POLLIN, 0};
    end_of_file = ::poll(&reader, 1, 5000) == 1 && (reader.revents & POLLHUP) != 0;
    ::kill(::getpid(), SIGTERM);
  });
  // The child lists its descriptors above the standard three: those that we leave open across
  // exec (none of ours, maybe some that we were started with), and no others.
  std::string inheritable;
  for (int fd = 3; fd <= 12; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags != -1 && (flags & FD_CLOEXEC) == 0) inheritable += std::to_string(fd) + "\n";
  }
  auto run = run_program_captured(
      "sh", sh("touch READY; for fd in 3 4 5 6 7 8 9 10 11 12; do [ -e /dev/fd/$fd ] && echo $fd; done; "
               "exec sleep 30"));
  signaller_.join();
  ::close(ends[0]);
  ASSERT_TRUE(run);
  EXPECT_TRUE(end_of_file);
  EXPECT_EQ(run->out, inheritable);
}

}  // namespace
}  // namespace corvel::platform
