#pragma once

#include <memory>
#include <optional>
#include <string>

#include "console/host.h"
#include "console/result.h"
#include "console/sound_engine.h"
#include "console/sound_recorder.h"
#include "play/game_state.h"
#include "shell/command_line.h"

namespace krv::game {

// A run that is recorded or replayed: the file, the host in front of the real one, and what
// the program says at the end.
class DemoRun {
 public:
  // Takes the recording's file (locked, left as it was) or reads the demo to replay.
  static console::Result<std::unique_ptr<DemoRun>> open(const DemoOptions& options, bool window);
  virtual ~DemoRun() = default;

  // A check runs in virtual time: no terminal, no window, no sound device.
  [[nodiscard]] virtual bool needsRealHost() const = 0;
  // The host the game sees, in front of `real` (nullptr for a check).
  virtual std::unique_ptr<console::Host> wrapHost(std::unique_ptr<console::Host> real) = 0;
  // The game has a screen: the recording's file is emptied and its header written.
  virtual console::Result<void> begin() = 0;
  // The game's sound: it follows the demo's clock; `output` plays it, when there is one.
  virtual std::unique_ptr<console::SoundEngine> wrapSound(
      console::Host& host, console::SoundRecorder* wav,
      std::unique_ptr<console::SoundEngine> output) = 0;
  // The game is over with `status` (ended by itself, or by `exited`): the end is written or
  // compared with the recorded one. Before the host goes.
  virtual void end(int status, bool exited, const GameState& state) = 0;
  // Says how it went, once the terminal is restored; returns the program's status.
  virtual int report(int status) = 0;
};

}  // namespace krv::game
