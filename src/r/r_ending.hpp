#pragma once

// The order in which R and all it started are ended when a termination signal reaches us while
// R runs, handed to the platform layer as data.

#include <array>
#include <chrono>

#include "platform/process.hpp"

namespace corvel {

// How long each step of ending R's process group is given before the next.
inline constexpr std::chrono::milliseconds R_GRACE{2000};

// R ignores SIGINT while it waits for a command, and install.packages runs each `R CMD INSTALL`
// that way: an interrupt of the whole group cuts the running install short (which puts back the
// copy it was replacing) but R goes on to the next package, which a later SIGTERM kills half
// way, leaving its lock folder behind. So R itself is sent SIGTERM, which ends it at once (it
// has no handler for it), as the rest of its group is interrupted; then, each after a grace,
// the group is sent SIGTERM and SIGKILL. (SIGUSR1 and SIGUSR2 would let R run its exit code,
// but R then saves its workspace into the working directory, and removes its temporary folder,
// where the installs of --jobs are still working.)
inline constexpr std::array<platform::EndingStep, 4> R_ENDING_STEPS = {{
    {std::chrono::milliseconds{0}, platform::Signal::terminate, platform::Recipient::child},
    {std::chrono::milliseconds{0}, platform::Signal::interrupt, platform::Recipient::group},
    {R_GRACE, platform::Signal::terminate, platform::Recipient::group},
    {2 * R_GRACE, platform::Signal::kill, platform::Recipient::group},
}};

// R_ENDING_STEPS, and a grace after the last for the group to go; what is left then (a process
// stuck in the kernel) is beyond our reach.
inline constexpr platform::EndingPlan R_ENDING{R_ENDING_STEPS, 3 * R_GRACE};

}  // namespace corvel
