#pragma once

#include <string>

namespace krv::host {

// The terminal's description from the terminfo database, for the terminal named by TERM. Only
// one is loaded at a time; it stays loaded until unloadTerminfo().
[[nodiscard]] bool loadTerminfo(int fd);
void unloadTerminfo();

// A string capability by its terminfo name; empty where the terminal has none.
[[nodiscard]] std::string terminfoString(const char* name);
// A number capability; -1 where the terminal has none.
[[nodiscard]] int terminfoNumber(const char* name);
[[nodiscard]] bool terminfoFlag(const char* name);
// A string capability with its two parameters put in (a cursor address, a scroll region).
[[nodiscard]] std::string terminfoWith(const std::string& capability, int first, int second);

}  // namespace krv::host
