#pragma once

#include "console/host.h"
#include "console/key_buffer.h"

namespace krv::host {

using console::Nanos;

// The parts of a host's wait that differ from one machine to another: how it reads its events
// and how it sleeps. The window and the page each give their own; waitLoop below is the wait
// both share.
class WaitingMachine {
 public:
  virtual ~WaitingMachine() = default;

  // Takes in what the machine has for the game since it last looked: its events, a held pad
  // direction due to type again (the game's `keys` say whether it took the last press), sound
  // to hand over. May throw to end the program.
  virtual void gather(const console::KeyBuffer& keys) = 0;
  // Does what falls due at `now` besides the game's own work, such as the blink's flip, and
  // returns the next moment that something does (a flip, a pad repeat, more sound).
  virtual Nanos tend(Nanos now) = 0;
  // Hands the presses gathered so far to the game; true when there were any, or when the host
  // was woken (`Host::wake`), either of which ends the wait.
  virtual bool handOver(console::KeyBuffer& keys) = 0;
  [[nodiscard]] virtual Nanos now() = 0;
  // Sleeps for at most `length`, and less when an event comes. Rounding up is harmless: the
  // loop sleeps again what is left after waking early, but a late wake-up is only late.
  virtual void sleepFor(Nanos length) = 0;
};

// The longest single sleep: a wait with no deadline sleeps again.
inline constexpr Nanos kLongestSleep = 3'600'000'000'000;

// Waits until `deadline` on the machine's clock, or until a press or a wake-up ends the wait,
// doing what falls due on the way. What is waiting at the start is handed over at once, even
// with the deadline past, so a poll is a wait whose deadline has passed.
void waitLoop(WaitingMachine& machine, Nanos deadline, console::KeyBuffer& keys);

}  // namespace krv::host
