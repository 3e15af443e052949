#pragma once

#include <stdexcept>

namespace krv::console {

// Raised by any console operation given an argument outside its range. The program's entry
// catches it, restores the terminal and reports "Illegal function call".
class IllegalFunctionCall : public std::runtime_error {
 public:
  IllegalFunctionCall() : std::runtime_error("Illegal function call") {}
};

}  // namespace krv::console
