// The progress indicator of a tool call that takes a while, and when to show it.
#pragma once

#include <atomic>
#include <chrono>
#include <iosfwd>
#include <string>
#include <thread>

#include "lib/os/cancel.h"
#include "lib/os/clock.h"
#include "lib/os/env.h"

namespace brindlecove {

// Whether a spinner may be drawn on standard error: only on a terminal that is not a
// dumb one, and not while the trace writes there. Pipes, files and agents see exactly
// what the program writes otherwise.
bool spinnerWanted(bool errorIsTerminal, const os::Environment& env);

// A small progress indicator for a call that has not finished after `delay`: a frame
// and the label, redrawn in place on one line of `err`. stop() (or destruction) erases
// the line completely, so whatever is printed afterwards starts on a clean line. It uses
// no colour. A disabled spinner writes nothing at all.
//
// It draws from a thread of its own while the caller is blocked in the call; nothing
// else may write to `err` until stop() has returned. It waits on `clock`.
class Spinner {
 public:
  struct Timing {
    std::chrono::milliseconds delay{1000};  // nothing is shown for calls quicker than this
    std::chrono::milliseconds frameInterval{120};
  };

  Spinner(std::ostream& err, std::string label, bool enabled, Timing timing,
          const os::Clock& clock = os::systemClock());
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;
  ~Spinner();

  // Stops drawing and erases what was drawn. Safe to call more than once.
  void stop();
  // How many frames have been drawn so far.
  int framesDrawn() const { return frames_.load(); }

 private:
  void draw();

  std::ostream& err_;
  const std::string label_;
  const Timing timing_;
  const os::Clock& clock_;
  os::CancelSource stopping_;  // interrupts the thread's waits
  std::atomic<int> frames_{0};
  std::thread thread_;
};

}  // namespace brindlecove
