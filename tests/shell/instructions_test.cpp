/*
 * Runs the instructions screen on a simulated console and checks its picture and the way a key
 * ends it. Keys come from the simulated host, either from a reactor that sees the screen or set
 * for a given time, and the host's clock then tells when the screen ended.
 */
#include "shell/instructions.h"

#include <gtest/gtest.h>

#include <string>

#include "console/cp437.h"
#include "support/picture.h"
#include "support/sim_game.h"

namespace krv::game {
namespace {

using namespace console::literals;
using testing::Picture;
using testing::SimGame;

Picture instructionsPicture() {
  Picture p;
  p.place(3, 37, "Teclas", 28)
      .place(5, 34, "Izquierda: a", 9)
      .place(6, 34, "Derecha:   s", 9)
      .place(7, 34, "Disparos:  k", 9)
      .place(22, 18, "TENER SIEMPRE DESACTIVADO BLOQ MAYUS (CAPS)", 10)
      .place(23, 20, "(Presioná cualquier tecla para continuar)"_cp437, 30);
  return p;
}

TEST(Instructions, ShowTheKeysAndTheCapsLockWarning) {
  SimGame sim;
  sim.con.setColor(15);
  sim.con.printText("the menu underneath");
  // Without this flag the test would pass even if the reactor, which holds the picture check,
  // never ran.
  bool shown = false;
  sim.host.setReactor([&](host::SimHost& host, const console::Screen& screen) {
    EXPECT_TRUE(testing::looksLike(screen, instructionsPicture()));
    shown = true;
    host.press("x");
  });
  showInstructions(sim.game);
  EXPECT_TRUE(shown);
  // The key letters stand one above the other, and the "á" is the single byte 160.
  EXPECT_EQ(testing::textAt(sim.con.screen(), 5, 45, 1), "a");
  EXPECT_EQ(testing::textAt(sim.con.screen(), 7, 45, 1), "k");
  // The text starts at column 20 and "(Presion" takes eight cells, 20 to 27, so the accented
  // letter is at 28.
  EXPECT_EQ(sim.con.screen().cell(23, 28).character, 160);
}

class InstructionsKey : public ::testing::TestWithParam<std::string> {};

// Any key ends the screen, and it is taken: the menu drawn next does not see it.
TEST_P(InstructionsKey, EndsTheScreenAndIsNotPassedOn) {
  SimGame sim;
  sim.host.pressAt(3 * SimGame::kSecond, GetParam());
  showInstructions(sim.game);
  EXPECT_EQ(sim.host.now(), 3 * SimGame::kSecond);
  EXPECT_TRUE(sim.con.keys().empty());
}

// Extended keys are two bytes, the first of them zero, so they need an explicit length: a plain
// literal would end at the zero. Both bytes must be taken for the buffer to be empty.
INSTANTIATE_TEST_SUITE_P(AnyKey, InstructionsKey,
                         ::testing::Values("a", "I", "7", "\x1b", "\r", std::string("\0H", 2),
                                           std::string("\0;", 2)));

TEST(Instructions, ShiftOrCtrlAloneDoNotEndTheScreen) {
  SimGame sim;
  sim.host.pressWithoutKeyAt(1 * SimGame::kSecond);
  sim.host.pressWithoutKeyAt(2 * SimGame::kSecond);
  sim.host.pressAt(5 * SimGame::kSecond, "k");
  showInstructions(sim.game);
  EXPECT_EQ(sim.host.now(), 5 * SimGame::kSecond);
}

// The clock stays at 0, yet the picture is complete: the screen is drawn even when the key that
// ends it is already there.
TEST(Instructions, AKeyAlreadyWaitingEndsTheScreenAtOnce) {
  SimGame sim;
  sim.host.press("i");
  showInstructions(sim.game);
  EXPECT_EQ(sim.host.now(), 0);
  EXPECT_TRUE(testing::looksLike(sim.con.screen(), instructionsPicture()));
}

}  // namespace
}  // namespace krv::game
