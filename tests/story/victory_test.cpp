#include "story/victory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/cp437.h"
#include "console/timing.h"
#include "support/picture.h"
#include "support/sim_game.h"

namespace krv::game {
namespace {

using namespace console::literals;
using testing::Picture;
using testing::SimGame;

struct Snapshot {
  console::Nanos at;
  console::Screen screen;
};

struct PageLine {
  int row;
  int column;
  std::string_view text;
};

// Constant tables: clang 14 crashes while printing why it cannot constant-evaluate a
// std::vector of these literals, and an array is evaluated without complaint.
constexpr auto kFirstPage = std::to_array<PageLine>({
    {3, 14, "Pensaste alguna vez que podrias ganar el torneo KRV?"},
    {4, 25, "Seguro que si... O tal vez no!"},
    {5, 10, "Pero aqui estás, disfrutando de la victoria con tus amigos,"_cp437},
    {6, 14, "de la gloria, y de los $ 100.000 dolares ganados..."},
    {7, 11, "No es hermoso? No es hermoso que de aqui en mas seas visto"},
    {8, 12, "como un heroe en el planeta? No es hermoso haber ganado"},
    {9, 10, "al comandante de la nave mas temida y nunca derrotada en los"},
    {10, 14, "ultimos 20 años? Bueno... Aqui estás, lo has hecho..."_cp437},
});

constexpr auto kSecondPage = std::to_array<PageLine>({
    {3, 18, "Pero que hay con la libertad de las personas?"},
    {4, 12, "Ahora todos son libres!! El comandante Brakko nunca se "},
    {5, 16, "hubiese imaginado que alguna persona en el mundo"},
    {6, 8, "podria haberlo derrotado, pero la realidad es totalmente otra..."},
    {7, 5, "El está muerto, y sin opresor hay libertad... La libertad y democracia"_cp437},
    {8, 10, "manda ahora... Pero necesitamos de alguien que nos gobierne!"},
    {9, 28, "(es lo que todos piden)"},
    {10, 8, "La gente necesita a alguien con grandes valores, honor y respeto"},
    {11, 22, "por la vida... Y ese alguien sos vos!"},
});

Picture pagePicture(std::span<const PageLine> page) {
  Picture p;
  for (const PageLine& line : page) p.place(line.row, line.column, line.text, 10);
  return p;
}

// What the last hit left: the status lines, a few stars and the enemy redrawn in red.
void drawLastPlayScreen(console::Console& con, Picture& picture) {
  con.clearScreen();
  con.setCursor(1, 70);
  con.setColor(10);
  con.printText("Nvl:");
  con.setCursor(1, 76);
  con.printNumber(16);
  con.setColor(15);
  con.setCursor(12, 38);  // a star under the banner
  con.printText(".");
  con.setCursor(17, 5);
  con.printText(".");
  con.setColor(4);
  con.setCursor(1, 45);
  con.printText("X");
  picture.place(1, 70, "Nvl:", 10)
      .place(1, 77, "16", 10)
      .place(17, 5, ".", 15)
      .place(1, 45, "X", 4);
}

class VictoryStory : public ::testing::Test {
 protected:
  void SetUp() override {
    drawLastPlayScreen(sim.con, lastPlay);
    // As every game that gets this far: the background mode of level 3 and the tempo of the
    // final-ship tune.
    sim.con.playMusic("MB T125");
    sim.host.setReactor([this](host::SimHost& host, const console::Screen& screen) {
      if (snapshots.empty() || !(snapshots.back().screen.version() == screen.version())) {
        snapshots.push_back({host.now(), screen});
      }
    });
    start = sim.host.now();
    runVictory(sim.con);
  }

  // The last picture shown before the screen changed away from one whose `row` held `text`.
  const Snapshot* lastWith(int row, int column, std::string_view text) const {
    const Snapshot* found = nullptr;
    for (const Snapshot& s : snapshots) {
      if (testing::textAt(s.screen, row, column, static_cast<int>(text.size())) == text) {
        found = &s;
      }
    }
    return found;
  }
  const Snapshot* firstWith(int row, int column, std::string_view text) const {
    for (const Snapshot& s : snapshots) {
      if (testing::textAt(s.screen, row, column, static_cast<int>(text.size())) == text) {
        return &s;
      }
    }
    return nullptr;
  }

  SimGame sim;
  Picture lastPlay;
  std::vector<Snapshot> snapshots;
  console::Nanos start = 0;
};

TEST_F(VictoryStory, BannerStandsOverTheLastPlayScreen) {
  ASSERT_FALSE(snapshots.empty());
  Picture banner = lastPlay;
  banner.place(12, 36, "!GANASTE!", 4);
  EXPECT_TRUE(testing::looksLike(snapshots.front().screen, banner));
}

TEST_F(VictoryStory, BothStoryPagesInFull) {
  const Snapshot* first = lastWith(10, 14, kFirstPage.back().text);
  const Snapshot* second = lastWith(11, 22, kSecondPage.back().text);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(testing::looksLike(first->screen, pagePicture(kFirstPage)));
  EXPECT_TRUE(testing::looksLike(second->screen, pagePicture(kSecondPage)));
}

// Every pause of the banner and the story pages: what stands on the screen while it runs,
// how long it lasts, and whether a bell ends it.
struct StoryPause {
  int row;
  int column;
  std::string_view text;  // the last thing printed before the pause
  std::int64_t ticks;
  bool bellAfter;
};

// Three seconds (55 ticks) after the banner and after each line, five seconds (91 ticks) after
// the last line of a page; a bell follows every pause of the story but the first page's last.
std::vector<StoryPause> storyPauses() {
  std::vector<StoryPause> pauses = {{12, 36, "!GANASTE!", 55, false}};
  for (const std::span<const PageLine> page :
       {std::span<const PageLine>(kFirstPage), std::span<const PageLine>(kSecondPage)}) {
    for (const PageLine& line : page) {
      const bool last = &line == &page.back();
      const bool secondPage = page.data() == kSecondPage.data();
      pauses.push_back({line.row, line.column, line.text, last ? 91 : 55, !last || secondPage});
    }
  }
  return pauses;
}

// Each pause ends on its last tick, counted from the tick it began in; there the screen moves
// on at once (the next line, the next page, the credits) and the bell rings. One more bell
// sounds between the two clears before the credits.
TEST_F(VictoryStory, LinesComeUpOneByOneAfterTheirPausesAndBells) {
  std::vector<console::Nanos> bells;
  for (const StoryPause& pause : storyPauses()) {
    const Snapshot* shown = firstWith(pause.row, pause.column, pause.text);
    ASSERT_NE(shown, nullptr) << pause.text;
    ASSERT_NE(shown, &snapshots.back()) << pause.text;
    const console::Nanos ends =
        console::pauseTickStart(console::pauseTickAt(shown->at) + pause.ticks);
    EXPECT_EQ((shown + 1)->at, ends) << "the screen after " << pause.text;
    if (pause.bellAfter) bells.push_back(ends);
  }
  bells.push_back(bells.back());
  EXPECT_EQ(sim.host.bells(), bells);
  EXPECT_EQ(sim.sound.bellCount, 7 + 9 + 1);
}

// The credits stay up while the closing piece is queued, which waits whenever the queue of 38
// entries is full, and then for one second more.
TEST_F(VictoryStory, CreditsStayUpWhileThePieceIsQueuedAndOneSecondMore) {
  const Snapshot* credits = firstWith(1, 1, "DOZUZA KRV");
  const Snapshot* greeting = firstWith(12, 31, "Gracias por jugar!");
  ASSERT_NE(credits, nullptr);
  ASSERT_EQ(greeting, credits + 1);

  // Let the piece play out, then place every entry on the sound clock.
  sim.con.sleepSeconds(600);
  sim.engine.withPlayer([](console::Player& player) { EXPECT_TRUE(player.idle()); });
  std::vector<console::Nanos> pieceEntries;
  std::int64_t tick = 0;
  for (const console::Player::Segment& s : sim.sound.segments) {
    const console::Nanos at = console::soundTickStart(tick);
    if (s.startsEntry && at >= credits->at) pieceEntries.push_back(at);
    tick += s.ticks;
  }
  ASSERT_EQ(tick, console::soundTickAt(sim.host.now()));
  ASSERT_GT(pieceEntries.size(), 38U);

  // The last entry finds room when the entry 38 before it begins to sound.
  const console::Nanos queued = pieceEntries[pieceEntries.size() - 39];
  EXPECT_EQ(greeting->at, console::pauseTickStart(console::pauseTickAt(queued) + 18));
}

TEST_F(VictoryStory, CreditsFillRowsOneToTwentyThree) {
  const Snapshot* credits = lastWith(1, 1, "DOZUZA KRV");
  ASSERT_NE(credits, nullptr);
  Picture p;
  p.place(1, 1, "DOZUZA KRV", 4)
      .place(3, 1, "Director del programa: Tolvanor", 15)
      .place(5, 1, "Director artistico: Tolvanor", 15)
      .place(7, 1, "Diseño del sistema: Tolvanor"_cp437, 15)
      .place(9, 1, "Creador del universo: Tolvanor", 15)
      .place(11, 1, "Idea Original: Tolvanor", 15)
      .place(13, 1, "Director de la iglesia catolica: Tolvanor", 15)
      .place(15, 1, "Maquillador: Tolvanor", 15)
      .place(17, 1, "Musica y sonido: Tolvanor", 15)
      .place(19, 1, "Todo: Tolvanor", 15)
      .place(21, 1, "www.example.com/dozuza-krv - Tolvanor", 15)
      .place(23, 1, "Gracias por jugar mi Juego!... Tolvanor", 15);
  EXPECT_TRUE(testing::looksLike(credits->screen, p));
  EXPECT_EQ(credits->screen.row(), 24);
  EXPECT_EQ(credits->screen.column(), 1);
}

TEST_F(VictoryStory, EndsWithTheGreeting) {
  Picture greeting;
  greeting.place(12, 31, "Gracias por jugar!", 4);
  EXPECT_TRUE(testing::looksLike(sim.con.screen(), greeting));
  const Snapshot* shown = firstWith(12, 31, "Gracias por jugar!");
  ASSERT_NE(shown, nullptr);
  // Five seconds of greeting: 91 ticks from the tick the pause began in.
  EXPECT_EQ(sim.host.now(), console::pauseTickStart(console::pauseTickAt(shown->at) + 91));
  EXPECT_EQ(sim.con.musicState().tempo, 200);
  EXPECT_EQ(sim.con.musicState().mode, console::MusicMode::background);
}

}  // namespace
}  // namespace krv::game
