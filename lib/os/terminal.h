// The few things the program asks of the terminal: whether a standard stream is one,
// and typing a secret without it showing. terminal_posix.cpp sets the terminal's mode,
// terminal_windows.cpp the console's.
#pragma once

#include <memory>
#include <string_view>

#include "lib/base/error.h"
#include "lib/os/stdio.h"

namespace os {

// Whether the standard stream is attached to a terminal (a console on Windows).
bool isTerminal(StdStream stream);

// While an EchoOff lives, what is typed on the terminal at standard input is not shown.
// The terminal's earlier mode comes back when it is destroyed, and also when the
// process is ended by an interrupt, quit, hang-up or termination signal meanwhile, so
// that a Ctrl-C at a password prompt does not leave the shell without echo. Where
// processes can be stopped (Ctrl-Z), the earlier mode also holds while the process is
// stopped; when it continues, echo goes off again and `prompt` is written to standard
// error once more, the shell having written over it meanwhile.
class EchoOff {
 public:
  // `prompt`: the question the caller has shown for what is typed next.
  // Fails when standard input is not a terminal, and with the system's reason when the
  // terminal's mode cannot be read or changed.
  static base::Result<EchoOff> begin(std::string_view prompt);

  EchoOff(EchoOff&&) noexcept;
  EchoOff& operator=(EchoOff&&) = delete;
  ~EchoOff();

 private:
  struct Saved;
  explicit EchoOff(std::unique_ptr<Saved> saved);
  std::unique_ptr<Saved> saved_;  // null once moved from
};

}  // namespace os
