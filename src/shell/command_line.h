#pragma once

// The program's command line, read as GNU programs read theirs: long options with unique
// abbreviations and "=VALUE" or the next word as their value, short options that may be
// grouped, "--" to end the options. Every option is one row of the table in
// command_line.cpp; --help is written from the same rows.
#include <span>
#include <string>
#include <string_view>

#include "console/result.h"

namespace krv::game {

// The options of recorded games.
struct DemoOptions {
  std::string recordPath;
  std::string replayPath;
  bool check = false;
  int speed = 1;
  bool speedGiven = false;
  [[nodiscard]] bool any() const { return !recordPath.empty() || !replayPath.empty(); }
};

// The fastest a replay plays back.
inline constexpr int kMaxReplaySpeed = 1000;

// What the command line asks of the game.
struct Options {
  bool mute = false;
  bool window = false;
  bool squarePixels = false;
  std::string wavPath;
  DemoOptions demo;
};

// One option, and its lines of --help. An empty `argument` means the option takes no value.
// `apply` records the option (and its value) in the options, or returns why it cannot.
struct OptionRow {
  char shortName;  // '\0' for none
  std::string_view longName;
  std::string_view argument;
  std::string_view help;
  console::Result<void> (*apply)(Options& options, std::string_view value);
};

std::span<const OptionRow> optionTable();

struct ParsedCommandLine {
  enum class Action { play, help, version, error };
  Action action = Action::play;
  std::string error;  // for Action::error: the message, without the program's name
};

// `arguments` leaves out the program's name. --help and --version act where they stand, so
// an error in a later word is not reported.
ParsedCommandLine parseCommandLine(std::span<const char* const> arguments, Options& options);

std::string helpText();
std::string versionText(std::string_view version);

// The second line under every command-line error.
inline constexpr std::string_view kTryHelp = "Try 'krv --help' for more information.";

}  // namespace krv::game
