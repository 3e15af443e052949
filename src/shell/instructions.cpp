#include "shell/instructions.h"

#include "console/cp437.h"
#include "screens/centered_text.h"

namespace krv::game {

using namespace console::literals;

void showInstructions(Game& game) {
  console::Console& con = game.con;
  con.clearScreen();

  con.setColor(28);
  printCentered(game.con, "Teclas", 3);

  // The blanks line the three key letters up in one column.
  con.setColor(9, 0);
  printCentered(game.con, "Izquierda: a", 5);
  printCentered(game.con, "Derecha:   s", 6);
  printCentered(game.con, "Disparos:  k", 7);

  con.setColor(10, 0);
  printCentered(game.con, "TENER SIEMPRE DESACTIVADO BLOQ MAYUS (CAPS)", 22);

  con.setColor(30);
  printCentered(game.con, "(Presioná cualquier tecla para continuar)"_cp437, 23);

  // Any key at all, capitals and extended keys included; it is taken and not passed on.
  (void)con.awaitKey();
}

}  // namespace krv::game
