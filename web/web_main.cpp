// The page's entry: the web host and its sound behind the console, and the game, over and
// over: after the farewell the main menu comes back, since a page has nowhere to exit to.
#include <emscripten.h>

#include <cstdint>
#include <span>

#include "console/console.h"
#include "console/illegal_function_call.h"
#include "shell/game.h"
#include "web_font.h"
#include "web_host.h"
#include "web_sound_engine.h"

// clang-format off
EM_JS(void, krvPushSamples, (const std::int16_t* samples, int count, double start), {
  Module.krv.pushSamples(samples, count, start);
});
EM_JS(void, krvTraceSegment, (int frequency, double ticks, double start, int startsEntry,
                              int idle), {
  Module.krv.traceSegment(frequency, ticks, start, startsEntry !== 0, idle !== 0);
});
// clang-format on

int main() {
  krv::web::WebHost host(krv::web::webFont());
  krv::host::WebSoundEngine sound(
      host,
      [](std::span<const std::int16_t> samples, std::int64_t first) {
        krvPushSamples(samples.data(), static_cast<int>(samples.size()),
                       static_cast<double>(first));
      },
      [](const krv::console::Player::Segment& s, std::int64_t start) {
        krvTraceSegment(s.frequency, static_cast<double>(s.ticks), static_cast<double>(start),
                        s.startsEntry ? 1 : 0, s.idle ? 1 : 0);
      });
  host.setSoundPump([&sound] {
    sound.pump();
    return sound.pumping();
  });

  for (;;) {
    krv::console::Console console(host, sound);
    krv::game::Game game{console, {}};
    try {
      krv::game::runGame(game);
    } catch (const krv::console::IllegalFunctionCall& e) {
      console.stopSound();
      console.clearScreen();
      console.setColor(7, 0);
      console.printText(e.what());
      console.awaitKey();
    }
  }
}
