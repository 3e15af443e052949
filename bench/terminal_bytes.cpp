/*
 * Walks terminal output byte by byte through a small state machine, so that the letters inside
 * escape sequences are not taken for drawn text.
 */
#include "terminal_bytes.h"

#include <string>

namespace krv::bench {

std::size_t firstDrawingByte(std::string_view bytes) {
  enum class State { text, escape, csi, stringCommand, charset };
  State state = State::text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    switch (state) {
      case State::text:
        if (c == 0x1b) {
          state = State::escape;
        } else if (c > 0x20 && c != 0x7f) {
          // For ESC[2J, ESC[31m, A the A is at index 9, so 10 is returned.
          return i + 1;
        }
        break;
      case State::escape:
        if (c == '[') {
          state = State::csi;
        } else if (c == ']' || c == 'P' || c == '_' || c == '^') {
          state = State::stringCommand;
        } else if (c == '(' || c == ')' || c == '*' || c == '+') {
          // One more byte names the set, as the B in ESC ( B.
          state = State::charset;
        } else {
          state = State::text;
        }
        break;
      case State::csi:
        if (c >= 0x40 && c <= 0x7e) state = State::text;
        break;
      case State::stringCommand:
        // Ended by BEL or by ESC backslash.
        if (c == 0x07) state = State::text;
        // The backslash then ends in the escape state's last branch, uncounted.
        if (c == 0x1b) state = State::escape;
        break;
      case State::charset:
        state = State::text;
        break;
    }
  }
  return std::string_view::npos;
}

}  // namespace krv::bench
