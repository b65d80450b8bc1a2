// Ctrl-C during a run: the first SIGINT asks the multi-start to stop after
// the starts in progress, so that the best result so far is still written;
// a second one ends the process at once, as SIGINT normally does.
#pragma once

#include <atomic>

namespace trelvik::cli {

// Installs the handler for as long as it lives; restores the previous one.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Set by the first SIGINT.
  static const std::atomic<bool>& requested();
};

}  // namespace trelvik::cli
