#pragma once

#include <memory>
#include <string>

#include "host/host.h"

namespace krv::host {

// The game in a terminal, on ncursesw: the 80x25 screen centred in the terminal, the PC
// palette on the terminal's 16 colours, CP437 shown as Unicode, raw keys turned into the
// PC's key texts, and the terminal restored on every way out.
class TerminalHost : public Host {
 public:
  // nullptr when stdin or stdout is not a terminal, with the reason in `why`; nothing has
  // been drawn then.
  static std::unique_ptr<TerminalHost> open(std::string* why);
  ~TerminalHost() override = default;
};

}  // namespace krv::host
