#pragma once

// What may go into platform/: the interface to the operating system, the same on every
// platform, with one implementation file per platform (*_posix.cpp, *_win32.cpp) and portable
// helpers beside them. Nothing here knows of R, CRAN or the tool's options: what is particular
// to a program that is started (such as the order in which its processes must be ended) is
// handed down by the caller as data.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.hpp"

namespace corvel::platform {

// How a process ended, or is to end: its exit code, or 128 plus the signal number when a
// signal ended it.
using ExitStatus = std::uint32_t;

// What a child with captured output printed, and how it ended.
struct CapturedRun {
  ExitStatus status = 0;
  std::string out;  // standard output, raw bytes
  std::string err;  // standard error, raw bytes
  // A termination signal reached us while the child ran, and `status` is 128 plus its number.
  bool interrupted = false;
};

// The error returned when a program is not found by the program search.
[[nodiscard]] SystemError program_not_found();

// A variable that a child's environment holds on top of ours (replacing ours of that name).
struct EnvironmentEntry {
  std::string_view name;
  std::string_view value;
};

// How a platform compares the names of environment variables.
enum class EnvironmentNames { exact, ignoring_ascii_case };

// The entries ("NAME=value") of `ours` with `extra` added, each replacing those of `ours`
// whose name is its name as `names` compares them; the added entries come last, in order.
[[nodiscard]] std::vector<std::string> merge_environment(std::span<const std::string_view> ours,
                                                         std::span<const EnvironmentEntry> extra,
                                                         EnvironmentNames names);

// The signals that a child is ended with, by their meaning.
enum class Signal { interrupt, terminate, kill };

// Who a step of ending a child reaches: the child alone, or every process of the process group
// that the child leads (the child and all it started).
enum class Recipient { child, group };

// One step of ending a child: `signal` to `recipient`, `after` the termination signal that
// reached us. Steps with the same `after` are sent in the order they are listed.
struct EndingStep {
  std::chrono::milliseconds after;
  Signal signal;
  Recipient recipient;
};

// How a child and all it started are ended when a termination signal reaches us while it
// runs: the steps, in order of `after`, and how long after the signal we stop waiting for the
// child's group to end (what is left then can't be ended by us, such as a process stuck in the
// kernel). Only where the platform has signals; on Windows the child ends with us.
struct EndingPlan {
  std::span<const EndingStep> steps;
  std::chrono::milliseconds wait_limit;
};

// Where a child's standard output goes.
enum class ChildOutput {
  ours,       // to our standard output
  our_error,  // to our standard error, which leaves our standard output to what we print ourselves
};

// Run `program` with `args`: a path to the program's file, or a bare name that the platform's
// program search finds (PATH; on Windows only .exe files). The child shares our standard
// streams (its output going where `output` says), environment (plus `extra_environment`) and
// working directory, and holds our
// terminal while it runs. Waits without a time limit. Where the platform has signals, a
// termination signal that reaches us meanwhile ends the child and all it started as `ending`
// says, and the status is then 128 plus that signal's number; we return once all of it has
// ended.
[[nodiscard]] std::expected<ExitStatus, SystemError> run_program(
    std::string_view program, const std::vector<std::string>& args, const EndingPlan& ending,
    std::span<const EnvironmentEntry> extra_environment = {}, ChildOutput output = ChildOutput::ours);

// Run `program` with `args` like run_program, but with standard input reading empty and
// standard output and standard error captured in full, drained at the same time.
[[nodiscard]] std::expected<CapturedRun, SystemError> run_program_captured(
    std::string_view program, const std::vector<std::string>& args, const EndingPlan& ending,
    std::span<const EnvironmentEntry> extra_environment = {});

}  // namespace corvel::platform
