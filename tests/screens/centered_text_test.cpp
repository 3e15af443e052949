#include "screens/centered_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "console/cp437.h"
#include "support/picture.h"
#include "support/sim_game.h"

namespace krv::game {
namespace {

using namespace console::literals;
using testing::Picture;
using testing::SimGame;

struct CenteredCase {
  std::string text;
  int row;
  int column;
};

void PrintTo(const CenteredCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text) << " on row " << c.row;
}

class CenteredText : public ::testing::TestWithParam<CenteredCase> {};

// The columns of the game's own texts: odd lengths go to the even neighbour of the half
// column, so 7 and 9 characters both start at 36.
TEST_P(CenteredText, StartsAtTheColumnOfItsLength) {
  const CenteredCase& c = GetParam();
  SimGame sim;
  sim.con.clearScreen();
  sim.con.setColor(10);
  printCentered(sim.con, c.text, c.row);

  Picture expected;
  expected.place(c.row, c.column, c.text, 10);
  EXPECT_TRUE(testing::looksLike(sim.con.screen(), expected));
  // The line is ended: the print position is at the start of the next row.
  EXPECT_EQ(sim.con.screen().row(), c.row + 1);
  EXPECT_EQ(sim.con.screen().column(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    GameTexts, CenteredText,
    ::testing::Values(
        CenteredCase{"Teclas", 3, 37}, CenteredCase{"(J)ugar", 9, 36},
        CenteredCase{"(N)ormal", 12, 36}, CenteredCase{"Perdiste!", 10, 36},
        CenteredCase{"DOZUZA KRV", 3, 35}, CenteredCase{"(I)nstrucciones", 11, 32},
        CenteredCase{"ZEM SOFTWARE 2006", 23, 32}, CenteredCase{"Saltar intro? (S/N)", 12, 30},
        CenteredCase{"!Gracias Por Jugar DOZUZA KRV!", 12, 25},
        CenteredCase{std::string("(Presioná cualquier tecla para continuar)"_cp437), 23, 20},
        CenteredCase{"TENER SIEMPRE DESACTIVADO BLOQ MAYUS (CAPS)", 22, 18},
        CenteredCase{std::string(75, 'x'), 7, 2}, CenteredCase{std::string(78, 'y'), 16, 1}));

TEST(CenteredTextEdges, TrailingBlanksOverwriteAndNeighboursStay) {
  SimGame sim;
  sim.con.clearScreen();
  sim.con.setColor(15);
  sim.con.setCursor(12, 30);
  sim.con.printText("ABCDEFGHIJKLMNOPQRSTU");  // columns 30 to 50
  sim.con.setColor(8);
  printCentered(sim.con, "Puntos:  ", 12);

  // "Puntos:" with its two blanks covers 36 to 44; the longer text shows on both sides.
  Picture expected;
  expected.place(12, 30, "ABCDEF", 15).place(12, 36, "Puntos:", 8).place(12, 45, "PQRSTU", 15);
  EXPECT_TRUE(testing::looksLike(sim.con.screen(), expected));
}

TEST(CenteredTextEdges, TheLastRowUsedLeavesThePositionOnRow24WithoutScrolling) {
  SimGame sim;
  sim.con.clearScreen();
  sim.con.setColor(4);
  printCentered(sim.con, "ZEM SOFTWARE 2006", 23);
  EXPECT_EQ(sim.con.screen().row(), 24);
  EXPECT_EQ(sim.con.screen().column(), 1);
  EXPECT_EQ(testing::textAt(sim.con.screen(), 23, 32, 17), "ZEM SOFTWARE 2006");
}

}  // namespace
}  // namespace krv::game
