#pragma once

#include <termios.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/host.h"
#include "console/result.h"
#include "platform/file_descriptor.h"
#include "terminal/terminal_encoder.h"
#include "terminal/terminal_keys.h"
#include "terminal/terminal_output.h"
#include "terminal/terminfo.h"

namespace krv::host {

using console::Host;
using console::Nanos;
using console::ProgramExit;
using console::TimeOfDay;

// The game in a terminal, as its terminfo description tells: the 80x25 screen centred in the
// terminal, the PC palette on the terminal's 16 colours, CP437 shown as Unicode, raw keys turned
// into the PC's key texts, and the terminal restored on every way out.
//
// Ctrl-C and the signals whose default is to end a program (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE, SIGUSR1 and the like) end it: the host operation in progress, or the
// next one, throws ProgramExit (130 for Ctrl-C, 128 plus the signal number otherwise), and
// the destructor gives the terminal back as it was. A crash (SIGSEGV, SIGABRT and the like)
// gives it back from the signal handler before the signal takes its course. SIGTSTP gives
// the terminal back and stops; SIGCONT takes it again and redraws the whole screen.
//
// Output never blocks: while the terminal does not read, frames are dropped, and the
// whole screen goes out once it reads again; the way out then gives up on it after a
// moment.
class TerminalHost : public Host {
 public:
  // Fails when stdin or stdout is not a terminal, or the terminal cannot be used; nothing has
  // been drawn then. Only one may be open at a time.
  static console::Result<std::unique_ptr<TerminalHost>> open();
  ~TerminalHost() override;
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // `fn` runs once, after the first present: work that would only hold up the first screen.
  void afterFirstScreen(std::function<void()> fn) { afterFirstScreen_ = std::move(fn); }

  void present(const console::Screen& screen) override;
  void pollInput(console::KeyBuffer& keys) override;
  void waitUntil(Nanos deadline, console::KeyBuffer& keys) override;
  [[nodiscard]] Nanos now() override;
  [[nodiscard]] TimeOfDay timeOfDay() override;
  void ringBell() override;
  void wake() override;

  // Throws ProgramExit when a signal has asked the program to end.
  static void checkSignals();

 private:
  TerminalHost() = default;
  console::Result<void> start();

  // Empties the wake pipe and takes a pending resize into account.
  void takeWakeUps();
  // What the signal handlers asked for: the program's end, a stop, a resize.
  void takeSignals();
  // Sets the timer to fire at `deadline` on the monotonic clock; false when it cannot.
  bool armTimer(Nanos deadline);
  void openOutput();
  // Prepares the bytes that give the terminal back and take it again.
  void prepareRestore(const Terminfo& info);
  // The terminal back as the shell had it.
  void giveBack();
  // The terminal back to the shell, the stop, and the terminal taken again.
  void suspend();
  void resume();
  // Moves every key the terminal holds into `keys`; true when a press arrived.
  bool readKeys(console::KeyBuffer& keys);
  // Reads what the terminal holds into `inputs_`, and the rest of a key's sequence begun in
  // it, which follows within the escape delay.
  void takeInput();
  // The terminal's size, into lines_ and columns_.
  void readSize();

  void presentFrame(const console::Screen& screen);
  [[nodiscard]] bool fits() const;
  void redrawAll();
  // Appends the clear of the whole terminal, or the size message where the game does not
  // fit; the cells are then written whole.
  void clearTerminal();
  // The game's cells are to be written whole, in the middle of the terminal.
  void relayoutEncoder();
  // Sends the cells that differ from what the terminal shows, after what bytes_ holds.
  void paintCells();
  void drawSizeMessage();
  void sendBytes();

  // This host took the terminal, and gives it back.
  bool took_ = false;
  Pipe wake_;
  // Ends a wait on its deadline.
  FileDescriptor timer_;
  int lines_ = console::kRows;
  int columns_ = console::kColumns;
  // The terminal tells no size: its description's stands in until it answers the question.
  bool sizeUnknown_ = false;
  // The terminal shows the size message, which stays until the size changes.
  bool sizeMessageShown_ = false;
  int describedLines_ = console::kRows;
  int describedColumns_ = console::kColumns;
  int colours_ = 0;
  // The terminal clears in the pen's background colour.
  bool backgroundErase_ = false;
  // The game's screen as last presented, and whether the terminal shows it.
  std::array<console::Cell, console::kRows * console::kColumns> cells_{};
  // The rows of cells_ changed since frame_ was last made from them: all at first.
  CellEncoder::Rows rowsToPaint_ = CellEncoder::Rows().set();
  bool cellsShown_ = false;
  CellEncoder encoder_;
  bool lineMoves_ = false;
  TerminalFrame frame_{};
  // What goes to the terminal with the next write; empty between writes but for what
  // start-up leaves for the first one.
  std::string bytes_;
  // The terminal's own description for the output, where one could be opened.
  FileDescriptor out_;
  std::unique_ptr<TerminalOutput> output_;
  // A frame was dropped, or a redraw put off, while the terminal did not read.
  bool redrawOwed_ = false;
  std::string bell_;
  std::string resumeBytes_;
  termios programMode_{};
  // The keypad's mode, to go out after the first screen.
  std::string keypadOn_;
  KeyParser parser_;
  std::vector<TerminalInput> inputs_;
  KeyDecoder decoder_;
  std::vector<KeyAction> actions_;
  std::function<void()> afterFirstScreen_;
};

}  // namespace krv::host
