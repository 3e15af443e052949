/*
 * Turns the program's argument words into an Options record, and writes the help and version
 * texts. The parser matches a word to a row of kRows and calls that row's setter, which stores the
 * value or returns a reason for refusing it. Rules that involve two options wait in checkTogether
 * until the last word is read, so the order of options does not matter to them. A failure comes
 * back as Action::error with its message; settings stored by earlier words stay in the record.
 */
#include "shell/command_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace krv::game {

namespace {

using console::Failure;
using console::Result;

Result<void> setMute(Options& o, std::string_view /*value*/) {
  o.mute = true;
  return {};
}

Result<void> setWindow(Options& o, std::string_view /*value*/) {
  o.window = true;
  return {};
}

Result<void> setSquarePixels(Options& o, std::string_view /*value*/) {
  o.squarePixels = true;
  return {};
}

Result<void> setWav(Options& o, std::string_view value) {
  if (value.empty()) return Failure{"the file name given to '--wav' is empty"};
  o.wavPath = value;
  return {};
}

Result<void> setRecord(Options& o, std::string_view value) {
  // An empty path stands for "not given" in checkTogether and DemoOptions::any(), so an empty name
  // must be refused here or the option would silently vanish.
  if (value.empty()) return Failure{"the file name given to '--record' is empty"};
  o.demo.recordPath = value;
  return {};
}

Result<void> setReplay(Options& o, std::string_view value) {
  if (value.empty()) return Failure{"the file name given to '--replay' is empty"};
  o.demo.replayPath = value;
  return {};
}

Result<void> setReplaySpeed(Options& o, std::string_view value) {
  int n = 0;
  // from_chars skips no blanks and takes no plus sign, and it stops at the first character that
  // does not fit. For "10x" it yields 10 with end at the x, so the test of end refuses it;
  // "5000000000" overflows a 32-bit int and is refused through error.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || n < 1 ||
      n > kMaxReplaySpeed) {
    return Failure{"--replay-speed takes a whole number from 1 to " +
                   std::to_string(kMaxReplaySpeed) + ", not '" + std::string(value) + "'"};
  }
  o.demo.speed = n;
  // The speed is 1 by default, so the number alone cannot show that the option was given;
  // checkTogether needs to know even for "--replay-speed 1".
  o.demo.speedGiven = true;
  return {};
}

Result<void> setCheck(Options& o, std::string_view /*value*/) {
  o.demo.check = true;
  return {};
}

// take() calls a row's apply without testing it for null, so rows that only end the reading still
// need a setter.
Result<void> setNothing(Options& /*o*/, std::string_view /*value*/) {
  return {};
}

// --help and --version end the reading where they stand; their rows are found by name.
constexpr std::string_view kHelp = "help";
constexpr std::string_view kVersion = "version";

// The order here is the order in the help text. A '\n' inside a help string starts a continuation
// line, which helpText() indents to the same column.
constexpr std::array kRows{
    OptionRow{'\0', "window", "",
              "play in a window of its own, drawn as a VGA monitor\n"
              "showed it: nine dots a character, at the shape 4:3",
              setWindow},
    OptionRow{'\0', "square-pixels", "", "in the window, eight dots a character, square pixels",
              setSquarePixels},
    OptionRow{'\0', "mute", "", "play without sound (every timing stays the same)", setMute},
    OptionRow{'\0', "wav", "FILE", "also write everything the game sounds to FILE (WAV)", setWav},
    OptionRow{'\0', "record", "FILE", "also record the run to FILE, a demo --replay plays",
              setRecord},
    OptionRow{'\0', "replay", "FILE", "play the demo in FILE back instead; a key ends it",
              setReplay},
    OptionRow{'\0', "replay-speed", "N", "with --replay: play it N times faster (1 to 1000)",
              setReplaySpeed},
    OptionRow{'\0', "check", "",
              "with --replay: no terminal, window or sound; run the\n"
              "demo as fast as it goes and say whether the game still\n"
              "does what it did (status 0) or where it differs (1)",
              setCheck},
    OptionRow{'h', kHelp, "", "show this help and exit", setNothing},
    OptionRow{'V', kVersion, "", "show the version and exit", setNothing},
};

// Between the options and the end of --help: the keys, one screen to a line.
constexpr std::string_view kHelpKeys =
    "Keys (lower-case letters only: keep Caps Lock off):\n"
    "  main menu    j play, d difficulty, i instructions, s leave\n"
    "  difficulty   f Facil, n Normal, d Dificil\n"
    "  intro        s skip it, n watch it\n"
    "  play         a left, s right, k fire, Esc back to the menu\n"
    "  window       Alt+Enter or F11 full screen and back\n"
    "\n"
    "See krv(6).\n";

// What the options need of each other, once all of them are read.
Result<void> checkTogether(const Options& o) {
  if (o.squarePixels && !o.window) {
    return Failure{"--square-pixels shapes the window's picture: it needs --window"};
  }
  const DemoOptions& d = o.demo;
  if (!d.recordPath.empty() && !d.replayPath.empty()) {
    return Failure{"--record and --replay do not go together: a replay is not played"};
  }
  // The two tests for a missing replay come before the clash of check and speed, so "--check
  // --replay-speed 5" alone is told about the missing --replay first.
  if (d.replayPath.empty() && d.check) return Failure{"--check needs --replay FILE"};
  if (d.replayPath.empty() && d.speedGiven) return Failure{"--replay-speed needs --replay FILE"};
  if (d.check && d.speedGiven) {
    return Failure{"--check runs as fast as it goes: --replay-speed does not go with it"};
  }
  return {};
}

ParsedCommandLine failed(std::string message) {
  return {ParsedCommandLine::Action::error, std::move(message)};
}

// The action a row ends the reading with, or play when it does not.
ParsedCommandLine::Action actionOf(const OptionRow& row) {
  if (row.longName == kHelp) return ParsedCommandLine::Action::help;
  if (row.longName == kVersion) return ParsedCommandLine::Action::version;
  return ParsedCommandLine::Action::play;
}

}  // namespace

// The span views a constant that lives for the whole run, so pointers to its rows stay valid, as
// the parser's candidate list needs.
std::span<const OptionRow> optionTable() {
  return kRows;
}

ParsedCommandLine parseCommandLine(std::span<const char* const> arguments, Options& options) {
  const std::span<const OptionRow> rows = optionTable();
  // Applies one option; `value` is null when none was attached to it.
  auto take = [&](const OptionRow& row, const char* value) -> ParsedCommandLine {
    // A missing value reaches the setter as empty text, because a string_view must not be built
    // from a null pointer.
    if (auto applied = row.apply(options, value ? value : ""); !applied) {
      return failed(applied.why());
    }
    // Action::play doubles as "carry on": the loops below return at once on anything else, be it
    // help, version or an error.
    return {actionOf(row), {}};
  };
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view word = arguments[i];
    // No operand is accepted, so after "--" the next word fails whatever it looks like. A lone "-"
    // counts as an operand too, and the size test keeps word[0] from being read in an empty word.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      return failed("extra operand '" + std::string(word) + "'");
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word.starts_with("--")) {
      const std::string_view body = word.substr(2);
      const std::size_t eq = body.find('=');
      // Without a '=', eq is npos and substr takes the whole body. Only the first '=' splits:
      // "--wav=a=b" gives the name wav and the value "a=b".
      const std::string_view name = body.substr(0, eq);
      const OptionRow* found = nullptr;
      std::vector<const OptionRow*> candidates;
      // Every name starts with the empty string, so "--=x" would match all rows; searching none
      // makes it an unrecognized option instead of an ambiguous one.
      for (const OptionRow& row : name.empty() ? std::span<const OptionRow>() : rows) {
        // An exact name wins over abbreviations: "replay" is also the start of "replay-speed" but
        // is not ambiguous, while "rep" fits both and is refused.
        if (row.longName == name) {
          found = &row;
          break;
        }
        if (row.longName.starts_with(name)) candidates.push_back(&row);
      }
      if (!found && candidates.size() == 1) found = candidates.front();
      if (!found && candidates.size() > 1) {
        std::string message = "option '--" + std::string(name) + "' is ambiguous; possibilities:";
        for (const OptionRow* row : candidates)
          message += " '--" + std::string(row->longName) + "'";
        return failed(message);
      }
      if (!found) return failed("unrecognized option '" + std::string(word) + "'");
      const std::string full = "--" + std::string(found->longName);
      ParsedCommandLine result;
      if (found->argument.empty()) {
        if (eq != std::string_view::npos) {
          return failed("option '" + full + "' doesn't allow an argument");
        }
        result = take(*found, nullptr);
      } else if (eq != std::string_view::npos) {
        // Skips the dashes, the name and the '=': for "--wav=x" eq is 3, so the value starts at
        // index 6. It runs to the end of the argument, whose terminating NUL makes it a valid C
        // string.
        result = take(*found, word.data() + 2 + eq + 1);
      } else if (i + 1 < arguments.size()) {
        // The next word is taken as the value even when it begins with a dash, and the increment
        // keeps it from being read again as an option.
        result = take(*found, arguments[++i]);
      } else {
        return failed("option '" + full + "' requires an argument");
      }
      if (result.action != ParsedCommandLine::Action::play) return result;
      continue;
    }
    // A group of short options: "-hV", or "-fFILE" / "-f FILE" for one that takes a value.
    for (std::size_t at = 1; at < word.size(); ++at) {
      const char letter = word[at];
      const auto row = std::find_if(rows.begin(), rows.end(),
                                    [letter](const OptionRow& r) { return r.shortName == letter; });
      if (row == rows.end()) return failed(std::string("invalid option -- '") + letter + "'");
      ParsedCommandLine result;
      if (row->argument.empty()) {
        result = take(*row, nullptr);
      } else if (at + 1 < word.size()) {
        result = take(*row, word.data() + at + 1);
        // The rest of the word was the value, so this stops its characters from being read as
        // further letters.
        at = word.size();
      } else if (i + 1 < arguments.size()) {
        result = take(*row, arguments[++i]);
      } else {
        return failed(std::string("option requires an argument -- '") + letter + "'");
      }
      if (result.action != ParsedCommandLine::Action::play) return result;
    }
  }
  // Reached only when no word ended the reading, so "--square-pixels --help" shows the help rather
  // than complaining about --window.
  if (auto together = checkTogether(options); !together) return failed(together.why());
  return {};
}

std::string helpText() {
  const std::span<const OptionRow> rows = optionTable();
  // "  -h, --name ARG" with the texts in one column two blanks past the widest.
  auto label = [](const OptionRow& row) {
    std::string text = row.shortName ? std::string("  -") + row.shortName + ", --" : "      --";
    text += row.longName;
    // Appended a piece at a time: g++ 12 -O3 warns falsely on " " + std::string(...) here.
    if (!row.argument.empty()) {
      text += ' ';
      text += row.argument;
    }
    return text;
  };
  std::size_t column = 0;
  // The widest label is "--replay-speed N" with its indent, 22 characters, which puts the help
  // texts at column 24, counted from 0.
  for (const OptionRow& row : rows) column = std::max(column, label(row).size() + 2);
  std::string text =
      "Usage: krv [--window [--square-pixels]] [--mute] [--wav FILE] [--record FILE]\n"
      "       krv --replay FILE [--replay-speed N | --check] [--window] [--wav FILE]\n"
      "       krv --help | --version\n"
      "\n"
      "Dozuza KRV, a Spanish text-mode arcade game, in an 80x25 terminal or a window.\n"
      "\n";
  for (const OptionRow& row : rows) {
    std::string line = label(row);
    std::string_view help = row.help;
    for (;;) {
      // Pads the label, or the emptied line of a continuation, with blanks. Since column exceeds
      // each label by at least two, resize never cuts one short.
      line.resize(column, ' ');
      const std::size_t end = help.find('\n');
      line += help.substr(0, end);
      text += line + "\n";
      if (end == std::string_view::npos) break;
      help.remove_prefix(end + 1);
      line.clear();
    }
  }
  text += "\n";
  text += kHelpKeys;
  return text;
}

std::string versionText(std::string_view version) {
  return "krv " + std::string(version) +
         "\n"
         "Copyright (C) 2026 the Dozuza KRV developers\n"
         "License MIT (Expat): <https://spdx.org/licenses/MIT.html>\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n"
         "The game's texts, story, credits and tunes are by ZEM Software (2006).\n";
}

}  // namespace krv::game
