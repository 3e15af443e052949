// The simulated host's side of the browser test: the screens the page must show at each step
// of its script (the first main menu, the intro prompt after "j", play after "s", the menu
// again after Escape) and what the first menu sounds, as JSON on standard output.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "shell/game.h"
#include "support/sim_game.h"
#include "support/sim_host.h"

namespace {

using krv::console::Nanos;
using krv::testing::SimGame;

struct Step {
  std::string key;
  Nanos at;
};

// Runs a fresh game through `steps` and on until it waits for a key with none left to come,
// or until `limit`; returns that moment.
Nanos runUntilStalled(SimGame& sim, const std::vector<Step>& steps, Nanos limit) {
  for (const Step& step : steps) sim.host.pressAt(step.at, step.key);
  sim.host.setTimeLimit(limit);
  try {
    krv::game::runGame(sim.game);
  } catch (const krv::host::SimStalled&) {
  }
  return sim.host.now();
}

std::string cellsJson(const krv::console::Screen& screen) {
  std::string out = "[";
  for (int row = 1; row <= krv::console::kRows; ++row) {
    out += row > 1 ? ",\n  [" : "\n  [";
    for (int column = 1; column <= krv::console::kColumns; ++column) {
      const krv::console::Cell& c = screen.cell(row, column);
      out += (column > 1 ? "," : "") + std::string("[") + std::to_string(c.character) + "," +
             std::to_string(c.attribute.foreground) + "," + std::to_string(c.attribute.background) +
             "," + (c.attribute.blink ? "1" : "0") + "]";
    }
    out += "]";
  }
  return out + "]";
}

}  // namespace

int main() {
  constexpr Nanos kNoLimit = krv::console::kNever;
  constexpr Nanos kSecond = SimGame::kSecond;
  std::string json = "{\n";

  // The first main menu, and everything it sounded up to the wait for a key.
  Nanos menuDrawn = 0;
  {
    SimGame sim;
    menuDrawn = runUntilStalled(sim, {}, kNoLimit);
    json += "\"menu\": " + cellsJson(sim.host.screen()) + ",\n\"menuEntries\": [";
    bool first = true;
    for (const auto& e : sim.sound.entriesPlayed()) {
      json += std::string(first ? "" : ",") + "[" + std::to_string(e.frequency) + "," +
              std::to_string(e.ticks) + "]";
      first = false;
    }
    json += "],\n";
  }
  Nanos promptShown = 0;
  {
    SimGame sim;
    promptShown = runUntilStalled(sim, {{"j", menuDrawn}}, kNoLimit);
    json += "\"prompt\": " + cellsJson(sim.host.screen()) + ",\n";
  }
  {
    SimGame sim;
    runUntilStalled(sim, {{"j", menuDrawn}, {"s", promptShown}}, promptShown + 2 * kSecond);
    json += "\"play\": " + cellsJson(sim.host.screen()) + ",\n";
  }
  {
    SimGame sim;
    runUntilStalled(sim, {{"j", menuDrawn}, {"s", promptShown}, {"\x1b", promptShown + kSecond}},
                    kNoLimit);
    json += "\"menuAgain\": " + cellsJson(sim.host.screen()) + "\n";
  }
  json += "}\n";
  std::fputs(json.c_str(), stdout);
  return 0;
}
