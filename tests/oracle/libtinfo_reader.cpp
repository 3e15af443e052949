#include "oracle/libtinfo_reader.h"

#include <cstdint>

// The reader of compiled files that tic and infocmp use; its declaration is behind this.
#define NCURSES_INTERNALS 1
#include <term.h>

// Frees what the reader allocated (declared with tic's own interface).
extern "C" void _nc_free_termtype2(TERMTYPE2*);

namespace {

// Absent and cancelled capabilities, as libtinfo marks them.
bool present(int number) {
  return number >= 0;
}
bool present(const char* string) {
  return string != nullptr && reinterpret_cast<std::intptr_t>(string) != -1;
}

}  // namespace

namespace krv::testing {

std::optional<LibtinfoDescription> readWithLibtinfo(const std::string& path) {
  TERMTYPE2 type{};
  // 1: read; 0 and -1: no description there.
  if (_nc_read_file_entry(path.c_str(), &type) != 1) return std::nullopt;
  LibtinfoDescription out;
  // The standard capabilities come first in each array, in terminfo's order; what follows
  // them is the description's own extensions.
  for (unsigned i = 0; i < BOOLCOUNT && i < type.num_Booleans; ++i) {
    if (type.Booleans[i] == 1) out.flags[boolnames[i]] = true;
  }
  for (unsigned i = 0; i < NUMCOUNT && i < type.num_Numbers; ++i) {
    if (present(type.Numbers[i])) out.numbers[numnames[i]] = type.Numbers[i];
  }
  for (unsigned i = 0; i < STRCOUNT && i < type.num_Strings; ++i) {
    if (present(type.Strings[i])) out.strings[strnames[i]] = type.Strings[i];
  }
  _nc_free_termtype2(&type);
  return out;
}

}  // namespace krv::testing
