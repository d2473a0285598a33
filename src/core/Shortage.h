#pragma once
// How long a run waits for the machine when it is short of descriptors or memory: one figure
// for the walk, the digests and the verification, so that they give up together and a limit of
// the machine is reported as such, never blamed on a file.

#include <chrono>

namespace concordix {

// The longest a run waits, in real time, from the first shortage until anything succeeds again
// (ten seconds). A test that lowers a limit under a running process may shorten it for the whole
// process with the environment variable CONCORDIX_SHORTAGE_WAIT_MS (read once), or with
// setShortageWait; nothing else changes with it.
std::chrono::milliseconds shortageWait();
void setShortageWait(std::chrono::milliseconds wait);

} // namespace concordix
