// The POSIX process layer in this process: children are sh scripts that note what reached them
// in a log, and signal us themselves where a test needs a signal, as a user or a supervisor
// would signal corvel. The plans that end them have graces that a test either goes through
// (short ones) or must never wait for (long ones, which a time check catches).

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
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
#include "platform/process_posix.hpp"

namespace corvel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

// R's order of ending a group, with `grace` between the steps.
constexpr std::array<EndingStep, 4> ending_steps(milliseconds grace) {
  return {{{0ms, Signal::terminate, Recipient::child},
           {0ms, Signal::interrupt, Recipient::group},
           {grace, Signal::terminate, Recipient::group},
           {2 * grace, Signal::kill, Recipient::group}}};
}

// Graces that no test waits for: a group that ends on the first steps is waited for no longer.
constexpr milliseconds LONG_GRACE = 10s;
constexpr auto PATIENT_STEPS = ending_steps(LONG_GRACE);
constexpr EndingPlan PATIENT{PATIENT_STEPS, 3 * LONG_GRACE};

// Graces for the tests that go through them.
constexpr milliseconds SHORT_GRACE = 100ms;
constexpr auto HASTY_STEPS = ending_steps(SHORT_GRACE);
constexpr EndingPlan HASTY{HASTY_STEPS, 3 * SHORT_GRACE};

// How long a run that ends on the first steps may take at most.
constexpr auto PROMPTLY = LONG_GRACE / 2;

class ProcessPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvel-process-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // `script` for sh, with LOG and GROUP standing for files of this test, and US for the id of
  // the process that runs it (ours, or a fork's).
  [[nodiscard]] std::vector<std::string> sh(std::string script) const {
    const std::array<std::pair<std::string, std::string>, 3> names{
        {{"LOG", path("log")}, {"GROUP", path("group")}, {"US", std::to_string(::getpid())}}};
    for (const auto& [name, value] : names) {
      for (std::size_t at = script.find(name); at != std::string::npos; at = script.find(name, at + value.size()))
        script.replace(at, name.size(), value);
    }
    return {"-c", script};
  }

  [[nodiscard]] std::string log() const {
    std::ifstream in(path("log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

// A child that runs a command and waits for it, as R runs an install: an interrupt does not
// end it (R ignores SIGINT while it waits), and the command ends on SIGINT. The next command
// must not start. Once the command's trap is set, it does `then`.
std::string leader_and_install(const std::string& then) {
  return "trap : INT; "
         "sh -c 'trap \"echo install-interrupted >> LOG; exit 1\" INT; " +
         then +
         "; while :; do sleep 0.05; done'; "
         "echo next-install >> LOG";
}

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
    auto status = run_program("sh", sh(c.script), PATIENT);
    ASSERT_TRUE(status) << c.script;
    EXPECT_EQ(*status, c.status) << c.script;
  }
}

TEST_F(ProcessPosix, RunProgramCapturedReadsBothStreamsAndAnEmptyInput) {
  // More than a pipe holds on each stream, interleaved: read one after the other, it would
  // stall the child.
  auto run = run_program_captured(
      "sh", sh("i=0; while [ $i -lt 3000 ]; do echo out-$i; echo err-$i >&2; i=$((i+1)); done; cat; exit 4"), PATIENT);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 4U);
  EXPECT_FALSE(run->interrupted);
  EXPECT_TRUE(run->out.starts_with("out-0\n"));
  EXPECT_TRUE(run->out.ends_with("out-2999\n"));
  EXPECT_TRUE(run->err.ends_with("err-2999\n"));
}

TEST_F(ProcessPosix, AMissingProgramIsNotFound) {
  auto status = run_program("corvel-no-such-program", {}, PATIENT);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), program_not_found());
}

// The child is ended first, so it starts nothing further, and the install is interrupted. The
// run ends as soon as the group is gone, its orphans included, without waiting for a grace.
TEST_F(ProcessPosix, ATerminationSignalEndsTheChildAndInterruptsItsGroup) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    fs::remove(path("log"));
    const auto start = std::chrono::steady_clock::now();
    auto status = run_program("sh", sh(leader_and_install("kill -" + std::to_string(signal) + " US")), PATIENT);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, static_cast<ExitStatus>(128 + signal));
    EXPECT_LT(std::chrono::steady_clock::now() - start, PROMPTLY);
    EXPECT_EQ(log(), "install-interrupted\n");
  }
}

TEST_F(ProcessPosix, ACapturedRunEndedByASignalSaysSo) {
  auto run = run_program_captured("sh", sh("echo partial; kill -TERM US; exec sleep 30"), PATIENT);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->interrupted);
  EXPECT_EQ(run->status, static_cast<ExitStatus>(128 + SIGTERM));
  EXPECT_EQ(run->out, "partial\n");
}

// corvel stops at the query for the mirror list the way it stops at an install: with the
// signal's status and no report of R failing.
TEST_F(ProcessPosix, ASignalDuringTheMirrorQueryEndsWithItsStatusAndNoReport) {
  auto run = run_program_captured("sh", sh("echo 'Error: broken' >&2; kill -TERM US; exec sleep 30"), PATIENT);
  ASSERT_TRUE(run);
  auto mirrors = mirrors_from_run(*run);
  ASSERT_FALSE(mirrors);
  EXPECT_EQ(exit_status_of(mirrors.error()), static_cast<ExitStatus>(128 + SIGTERM));
  EXPECT_EQ(error_report(mirrors.error()), "");
}

TEST_F(ProcessPosix, AGroupThatIgnoresInterruptAndTerminateIsKilled) {
  const auto start = std::chrono::steady_clock::now();
  auto status = run_program("sh", sh("trap '' INT TERM; kill -TERM US; while :; do sleep 0.05; done"), HASTY);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, static_cast<ExitStatus>(128 + SIGTERM));
  // SIGINT, then SIGTERM after a grace, then SIGKILL after another.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * SHORT_GRACE);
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
  const double before = cpu_seconds();
  // The child stops itself; a process it started ends the run a while later.
  auto status = run_program("sh", sh("(sleep 0.3; kill -TERM US) & kill -STOP $$; echo continued >> LOG"), PATIENT);
  const double cpu = cpu_seconds() - before;
  ::sigaction(SIGTSTP, &saved, nullptr);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, static_cast<ExitStatus>(128 + SIGTERM));
  // Continuing the child at once would see it stop again, and again: a busy loop.
  EXPECT_LT(cpu, 0.1);
  EXPECT_EQ(log(), "");
}

TEST_F(ProcessPosix, TheChildHoldsNoDescriptorOfOurs) {
  // The child lists its descriptors above the standard three: those that we leave open across
  // exec (none of ours, maybe some that we were started with), and no others.
  std::string inheritable;
  for (int fd = 3; fd <= 12; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags != -1 && (flags & FD_CLOEXEC) == 0) inheritable += std::to_string(fd) + "\n";
  }
  auto run = run_program_captured("sh", sh("for fd in 3 4 5 6 7 8 9 10 11 12; do [ -e /dev/fd/$fd ] && echo $fd; done"),
                                  PATIENT);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, inheritable);
}

// Reads `fd`, a FIFO's read end, until no writer is left; gives what was written, or nothing
// when that takes more than `limit`.
std::optional<std::string> read_until_no_writer(int fd, milliseconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd reader{fd, POLLIN, 0};
    if (::poll(&reader, 1, 100) <= 0) continue;
    std::array<char, 256> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) return text;
    if (n > 0) text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// We are killed outright while an install runs (by the child itself, once the install's trap
// is set): the guard ends the group as we would have. Every process of the group holds the
// write end of a FIFO, so its reader sees the group go. The kill comes a moment after the
// child's start: between the start and our one write that names the group to the guard, a
// busy machine can let the child run first, and nothing stands in for us yet.
TEST_F(ProcessPosix, WhenWeAreKilledTheGuardEndsTheGroup) {
  ASSERT_EQ(::mkfifo(path("group").c_str(), 0600), 0);
  const int group_end = ::open(path("group").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(group_end, 0);
  const pid_t runner = ::fork();
  ASSERT_NE(runner, -1);
  if (runner == 0) {
    (void)run_program("sh", sh("exec 9> GROUP; echo $$ >&9; " + leader_and_install("sleep 0.3; kill -KILL US")), HASTY);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const std::optional<std::string> leader = read_until_no_writer(group_end, 10s);
  ::close(group_end);
  ASSERT_TRUE(leader);
  // The guard interrupts the install, and the leader, ended first, starts nothing further: an
  // interrupt alone would let it go on to the next install at once.
  EXPECT_EQ(log(), "install-interrupted\n");
  // Where the group's processes came to us, release them.
  while (::waitpid(-std::stoi(*leader), nullptr, WNOHANG) > 0) {
  }
}

// A process that leads a group of its own, notes each SIGINT and SIGTERM that reaches it as a
// byte on `notes`, and otherwise waits to be killed.
pid_t start_noting_leader(int notes) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  static int notes_fd = -1;
  notes_fd = notes;
  struct sigaction note {};
  note.sa_handler = [](int signal) {
    const auto byte = static_cast<char>(signal);
    (void)!::write(notes_fd, &byte, 1);
  };
  sigemptyset(&note.sa_mask);
  ::sigaction(SIGINT, &note, nullptr);
  ::sigaction(SIGTERM, &note, nullptr);
  while (true) ::pause();
}

// Where we can't see the whole group, the guard goes on from the step we came to: it sends
// no step twice, and the rest at their times.
TEST_F(ProcessPosix, AHandedOverGuardGoesOnFromWhereWeWere) {
  int notes[2];
  ASSERT_EQ(::pipe2(notes, O_CLOEXEC), 0);
  const pid_t leader = start_noting_leader(notes[1]);
  ASSERT_GT(leader, 0);
  ::close(notes[1]);
  ::setpgid(leader, leader);  // whichever of us comes first
  const auto start = std::chrono::steady_clock::now();
  {
    GroupGuard guard(HASTY);
    guard.watch(leader);
    Escalation escalation(leader, HASTY);
    escalation.begin(start, 2);  // the child was terminated and the group interrupted already
    guard.hand_over(escalation);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(leader, &status, 0), leader);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * SHORT_GRACE);
  std::array<char, 8> noted{};
  const ssize_t n = ::read(notes[0], noted.data(), noted.size());
  ::close(notes[0]);
  EXPECT_EQ(std::string(noted.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
            std::string(1, static_cast<char>(SIGTERM)));
}

TEST_F(ProcessPosix, TheGuardHoldsNoDescriptorOfOurs) {
  int notes[2];
  ASSERT_EQ(::pipe2(notes, O_CLOEXEC), 0);
  const pid_t leader = start_noting_leader(notes[1]);
  ASSERT_GT(leader, 0);
  ::setpgid(leader, leader);
  // A pipe of ours, closed on exec as all of ours are: the guard, which does not exec, must
  // close it, or its reader would not see the end while the guard lives.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  {
    GroupGuard guard(HASTY);
    guard.watch(leader);
    ::close(ends[1]);
    pollfd reader{ends[0], POLLIN, 0};
    EXPECT_EQ(::poll(&reader, 1, 5000), 1);
    EXPECT_NE(reader.revents & POLLHUP, 0);
  }
  ::close(ends[0]);
  ::close(notes[0]);
  ::close(notes[1]);
  ::kill(leader, SIGKILL);
  ::waitpid(leader, nullptr, 0);
}

}  // namespace
}  // namespace corvel::platform
