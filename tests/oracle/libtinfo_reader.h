#pragma once

#include <map>
#include <optional>
#include <string>

namespace krv::testing {

// A compiled terminal description as libtinfo reads it: every standard capability it holds,
// by its terminfo name. Kept apart from curses' headers, whose macros (`lines`, `columns`,
// `bell` and hundreds more) would rewrite any code that includes them.
struct LibtinfoDescription {
  std::map<std::string, bool> flags;           // the flags that are set
  std::map<std::string, int> numbers;          // the numbers present
  std::map<std::string, std::string> strings;  // the strings present, as stored
};

// The description in the compiled file at `path`, or nullopt where libtinfo refuses it.
std::optional<LibtinfoDescription> readWithLibtinfo(const std::string& path);

}  // namespace krv::testing
