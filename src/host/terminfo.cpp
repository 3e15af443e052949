#include "host/terminfo.h"

#include <cstdint>

// The description's capabilities are macros in this header (`lines`, `columns`, `bell` and
// hundreds more), so it is kept to this file.
#include <term.h>

namespace krv::host {

bool loadTerminfo(int fd) {
  int error = 0;
  // With the error's address given, a failure is reported here and never printed.
  return setupterm(nullptr, fd, &error) == 0;
}

void unloadTerminfo() {
  if (cur_term != nullptr) del_curterm(cur_term);
}

std::string terminfoString(const char* name) {
  const char* value = tigetstr(name);
  // A name that is no string capability comes back as the address -1.
  if (value == nullptr || reinterpret_cast<std::intptr_t>(value) == -1) return {};
  return value;
}

int terminfoNumber(const char* name) {
  const int value = tigetnum(name);
  return value < 0 ? -1 : value;
}

bool terminfoFlag(const char* name) {
  return tigetflag(name) > 0;
}

std::string terminfoWith(const std::string& capability, int first, int second) {
  if (capability.empty()) return {};
  const char* value = tiparm(capability.c_str(), first, second);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace krv::host
