#include "story/victory.h"

#include <cstddef>
#include <string_view>

#include "console/cp437.h"
#include "screens/centered_text.h"
#include "screens/tunes.h"

namespace krv::game {

using namespace console::literals;

namespace {

struct StoryLine {
  std::string_view text;
  int secondsAfter;
  bool beepAfter;
};

// Each line comes up when the pause and the bell after the line above it are over.
constexpr StoryLine kFirstPage[] = {
    {"Pensaste alguna vez que podrias ganar el torneo KRV?", 3, true},
    {"Seguro que si... O tal vez no!", 3, true},
    {"Pero aqui estás, disfrutando de la victoria con tus amigos,"_cp437, 3, true},
    {"de la gloria, y de los $ 100.000 dolares ganados...", 3, true},
    {"No es hermoso? No es hermoso que de aqui en mas seas visto", 3, true},
    {"como un heroe en el planeta? No es hermoso haber ganado", 3, true},
    {"al comandante de la nave mas temida y nunca derrotada en los", 3, true},
    {"ultimos 20 años? Bueno... Aqui estás, lo has hecho..."_cp437, 5, false},
};

constexpr StoryLine kSecondPage[] = {
    {"Pero que hay con la libertad de las personas?", 3, true},
    // The trailing blank belongs to the line: it counts in the centring.
    {"Ahora todos son libres!! El comandante Brakko nunca se ", 3, true},
    {"hubiese imaginado que alguna persona en el mundo", 3, true},
    {"podria haberlo derrotado, pero la realidad es totalmente otra...", 3, true},
    {"El está muerto, y sin opresor hay libertad... La libertad y democracia"_cp437, 3, true},
    {"manda ahora... Pero necesitamos de alguien que nos gobierne!", 3, true},
    {"(es lo que todos piden)", 3, true},
    {"La gente necesita a alguien con grandes valores, honor y respeto", 3, true},
    {"por la vida... Y ese alguien sos vos!", 5, true},
};

// Rows 3 to 23 of the credits, printed one below the other in white; the empty texts are the
// empty rows between the credits.
constexpr std::string_view kCredits[] = {
    "Director del programa: Tolvanor",
    "",
    "Director artistico: Tolvanor",
    "",
    "Diseño del sistema: Tolvanor"_cp437,
    "",
    "Creador del universo: Tolvanor",
    "",
    "Idea Original: Tolvanor",
    "",
    "Director de la iglesia catolica: Tolvanor",
    "",
    "Maquillador: Tolvanor",
    "",
    "Musica y sonido: Tolvanor",
    "",
    "Todo: Tolvanor",
    "",
    // The original's site is long gone; an address under a domain kept for examples stands
    // in for it, so the row points nowhere real.
    "www.example.com/dozuza-krv - Tolvanor",
    "",
    "Gracias por jugar mi Juego!... Tolvanor",
};

// One piece cut into 29 strings, no note or command split between two. The first sets the
// tempo and the articulation for all of them. By now every game has switched the music to
// the background, so each string returns once it is queued and the piece plays on under the
// credits and the greeting.
constexpr std::string_view kClosingTune[] = {
    "MNT200L4O1BL8EBL4>CL8<E>CL4C+L8<E>C+L4CL8<E>CL4<BL8EB",
    "L4>CL8<E>CL4C+L8<E>C+L4CL8<E>C>EL16F+F+L8F+L4F+.L8<EE",
    "E>EL16GGL8GL4G.L8<F+F+F+>EL16F+F+L8F+L4F+.L8<EEE>EL16G",
    "GL8GL4G.L8<F+F+F+>EL16F+F+L8F+L4F+.L8<EEE>EL16GGL8GL4G.",
    "L8<F+F+EO4D+L64<BL8>DL2DL64O2GL8BL64F+L8AL32G.L1B.L8E",
    "L16F+F+L8F+L4F+.L8>EEE<EL16GGL8GL4G.L8>F+F+F+<EL16F+F+",
    "L8F+L4F+.L8>EEE<EL16GGL8GL4G.L8>F+F+F+<EL16F+F+L8F+L4F+.",
    "L8>EEE<EL16GGL8GL4G.L8>F+F+E>D+L64<BL8>DL2DL64<GL8BL64F+",
    "L8AL32G.L1B.L4O1BL8EBL4>CL8<E>CL4C+L8<E>C+L4CL8<E>CL4<B",
    "L8EBL4>CL8<E>CL4C+L8<E>C+L4CL8<E>C>EL64EL4GL8>D+L64<G",
    "BL4>D.L8<GL64FL8A+L64GL2B.L8GL32AGL4F+.L8<B>EC+L2C+L64<G",
    "BL8>F+.P16L64<GBL4>F+L8EL64EL4GL8>D+L64<GBL4>D.L8<GL64F",
    "L8A+L64GL2B.L8GL32AGL4F+.L8<B>D+EL2EL64<GBL8>C+.P16L64<G",
    "BL4>C+L8EL64EL4GL8>D+L64<GBL4>D.L8<GL64FL8A+L64GL2B.L8G",
    "L32AGL4F+.L8<B>EC+L2C+L64<GBL8>F+.P16L64<GBL4>F+L8EL64E",
    "L4GL8>D+L64<GBL4>D.L8<GL64FL8A+L64GL2B.L8GL32AGL4F+.L8<B",
    ">D+EL2EL64<GBL8>C+.P16L64<GBL4>C+L64<GBL8>EL64<GBL4>E",
    "L64<GBL8>EL64<A>D+L8F+.L16EL64<A>D+L4F+L64<B>EL8GL64<B",
    ">EL4GL64<B>EL8GL64<A>D+L8F+.L16EL64<A>D+L4F+L64<GBL8>E",
    "L64<GBL4>EL64<GBL8>EL64<A>D+L8F+.L16EL64<A>D+L4F+L64<B",
    ">EL8GL64<B>EL4GL64<B>EL8GL64<A>D+L8F+.L16EL64<A>D+L4F+",
    "L64C+EGL8BL64C+EGL8BP8L2O1BL8BL64O3C+EGL8BL64C+EGL8BP8",
    "L4O1B.BL64O3C+EGL16BL8BL16BL8BL64C+EGL8BL4O1BL8EBL4>C",
    "L8<E>CL4C+L8<E>C+L4CL8<E>C>EL16F+F+L8F+L4F+.L8EEEEL16G",
    "GL8GL4G.L8F+F+F+EL16F+F+L8F+L4F+.L8EEEEL16GGL8GL4G.L8F+",
    "F+F+EL16F+F+L8F+L4F+.L8EEEEL16GGL8GL4G.L8F+F+E>D+L64<B",
    "L8>DL2DL64GL8BL64F+L8AL32G.L1B.P16L8O2EL4GL8>D+L4DL8<G",
    "BB>F+L4FL8<BL4>DL8A+L4AL8FAL4AL8D+DDP8P4L64O1EB>GB>C+",
    "L2F+.",
};

template <std::size_t N>
void tellPage(console::Console& con, const StoryLine (&page)[N]) {
  int row = 3;
  for (const StoryLine& line : page) {
    printCentered(con, line.text, row++);
    con.sleepSeconds(line.secondsAfter);
    if (line.beepAfter) con.beep();
  }
}

}  // namespace

void runVictory(console::Console& con) {
  // Over the last play screen, left as the final hit drew it.
  con.setColor(4);
  printCentered(con, "!GANASTE!", 12);
  con.playMusic(kTriumphTune);
  con.sleepSeconds(3);

  con.clearScreen();
  con.setColor(10);
  tellPage(con, kFirstPage);
  con.clearScreen();
  tellPage(con, kSecondPage);

  con.setColor(4);
  con.clearScreen();
  con.beep();
  con.clearScreen();

  // The clear leaves the print position at the top left, so the page fills rows 1 to 23.
  con.setColor(4);
  con.printText("DOZUZA KRV");
  con.printText("");
  con.setColor(15);
  for (std::string_view line : kCredits) con.printText(line);

  for (std::string_view part : kClosingTune) con.playMusic(part);
  con.sleepSeconds(1);

  con.clearScreen();
  con.setColor(4);
  printCentered(con, "Gracias por jugar!", 12);
  con.sleepSeconds(5);
}

}  // namespace krv::game
