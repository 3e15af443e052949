#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv::host {

// A terminal's description as the terminfo database holds it compiled: the few capabilities
// the terminal host asks for, by their terminfo names. Read straight from its file, so that
// starting the game costs one open and one read.
class Terminfo {
 public:
  // The description in a compiled file's bytes (either number width); nullopt when they are
  // no such description.
  [[nodiscard]] static std::optional<Terminfo> parse(std::string_view bytes);

  // The directories searched for a description, in order: `terminfo` (the TERMINFO
  // variable), `home`/.terminfo, then the entries of `terminfoDirs` (TERMINFO_DIRS, where an
  // empty entry stands for the system's directories), or else the system's directories.
  // Null or empty arguments are left out.
  [[nodiscard]] static std::vector<std::string> searchPath(const char* terminfo, const char* home,
                                                           const char* terminfoDirs);
  // The description of the terminal `name` from the first directory that has it, under the
  // name's first letter (or its two hex digits); nullopt where none has it, or where the name
  // is empty or holds a "/" and could name a file elsewhere.
  [[nodiscard]] static std::optional<Terminfo> find(std::string_view name,
                                                    const std::vector<std::string>& directories);

  // A string capability; empty where the terminal has none, or the name is not one asked
  // for here.
  [[nodiscard]] std::string string(std::string_view name) const;
  // A number capability; -1 where the terminal has none.
  [[nodiscard]] int number(std::string_view name) const;
  [[nodiscard]] bool flag(std::string_view name) const;

 private:
  std::string flags_;         // one byte each, 1 for present
  std::vector<int> numbers_;  // negative where absent
  std::vector<int> offsets_;  // into table_; negative where absent
  std::string table_;
};

}  // namespace krv::host
