#include "cmd/client_spinner.h"

#include <ostream>
#include <string_view>
#include <utility>

#include "cmd/client.h"
#include "lib/os/interrupt_signals.h"

namespace brindlecove {
namespace {

constexpr std::string_view kSpinnerFrames = "|/-\\";

}  // namespace

bool spinnerWanted(bool errorIsTerminal, const os::Environment& env) {
  return errorIsTerminal && env.get("TERM").value_or("") != "dumb" && !traceWanted(env);
}

Spinner::Spinner(std::ostream& err, std::string label, bool enabled, Timing timing,
                 const os::Clock& clock)
    : err_(err), label_(std::move(label)), timing_(timing), clock_(clock) {
  if (enabled) thread_ = std::thread([this] { draw(); });
}

Spinner::~Spinner() { stop(); }

void Spinner::draw() {
  if (clock_.sleepUntil(clock_.now() + timing_.delay, &stopping_)) return;
  // One frame character, a space and the label, always from the start of the line:
  // erasing it is a carriage return, as many spaces and another carriage return.
  const std::string blank = "\r" + std::string(2 + label_.size(), ' ') + "\r";
  for (std::size_t i = 0; !stopping_.interrupted(); ++i) {
    err_ << '\r' << kSpinnerFrames[i % kSpinnerFrames.size()] << ' ' << label_ << std::flush;
    ++frames_;
    clock_.sleepUntil(clock_.now() + timing_.frameInterval, &stopping_);
  }
  err_ << blank << std::flush;
}

void Spinner::stop() {
  // As a termination request would: the thread's wait ends and it draws no more.
  stopping_.interrupt(os::kTerminateSignal);
  if (thread_.joinable()) thread_.join();
}

}  // namespace brindlecove
