#include "cmd/client_spinner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>

#include "lib/os/testing/fake_clock.h"

namespace brindlecove {
namespace {

TEST(SpinnerWanted, OnlyOnATerminalThatIsNotDumb) {
  const struct {
    bool terminal;
    std::optional<std::string> term;
    bool want;
  } cases[] = {
      {true, "xterm-256color", true},
      {true, std::nullopt, true},  // a console that names no terminal type
      {true, "dumb", false},
      {false, "xterm", false},
  };
  for (const auto& c : cases) {
    os::Environment env;
    if (c.term) env.set("TERM", *c.term);
    EXPECT_EQ(spinnerWanted(c.terminal, env), c.want) << c.terminal << " " << c.term.value_or("-");
  }
}

TEST(Spinner, WritesNothingWhenDisabledOrStoppedEarly) {
  std::ostringstream disabled, quick;
  { Spinner spinner(disabled, "about", false, {.delay = std::chrono::milliseconds(0)}); }
  Spinner spinner(quick, "about", true, {.delay = std::chrono::hours(1)});
  spinner.stop();
  EXPECT_EQ(disabled.str(), "");
  EXPECT_EQ(quick.str(), "");
  EXPECT_EQ(spinner.framesDrawn(), 0);
}

TEST(Spinner, RedrawsInPlaceAndErasesEverythingItDrew) {
  std::ostringstream err;
  // Three frames, 1 ms apart on a clock that stops there: the spinner is caught waiting
  // for its fourth. The stream is read only after stop().
  os::testing::FakeClock clock;
  clock.stopAt(clock.now() + std::chrono::milliseconds(2));
  Spinner spinner(
      err, "reporting", true,
      {.delay = std::chrono::milliseconds(0), .frameInterval = std::chrono::milliseconds(1)},
      clock);
  clock.awaitHeldSleeper();
  spinner.stop();
  spinner.stop();  // a second stop draws nothing more

  const std::string shown = err.str();
  const std::string erase = "\r" + std::string(std::string("| reporting").size(), ' ') + "\r";
  ASSERT_GE(spinner.framesDrawn(), 3);
  ASSERT_TRUE(shown.ends_with(erase)) << shown;
  EXPECT_EQ(shown.find(erase), shown.size() - erase.size()) << "erased only at the end";
  EXPECT_TRUE(shown.starts_with("\r| reporting\r/ reporting\r- reporting")) << shown;
  EXPECT_EQ(shown.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace brindlecove
