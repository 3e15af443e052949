// Demo files from arbitrary bytes. The reader either refuses them with a reason or decodes
// events that encode back to the same events; then the whole game is replayed from them in
// virtual time, which must end by running out, diverging or matching, and nothing else (an
// exception of another kind, a sanitizer report, a hang).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "console/console.h"
#include "demo/demo_file.h"
#include "demo/demo_host.h"
#include "shell/game.h"

namespace {

using namespace krv;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "demo_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto demo = host::parseDemo(std::span(data, size));
  if (!demo) {
    if (demo.why().empty()) fault("a refusal without a reason");
    return 0;
  }
  std::vector<std::uint8_t> again;
  host::encodeHeader(demo->header, again);
  for (const host::DemoEvent& e : demo->events) host::encodeEvent(e, again);
  auto reread = host::parseDemo(again);
  if (!reread) fault("a demo it wrote back is refused");
  if (reread->events != demo->events) fault("the events come back otherwise");

  host::DemoPlayer player(*demo, nullptr);
  host::MirroredSoundEngine sound(player, nullptr, nullptr);
  console::Console con(player, sound);
  game::Game game{con, {}};
  try {
    const int status = game::runGame(game);
    player.finish(status, {});
  } catch (const console::ProgramExit&) {
  }
  if (player.state() == host::ReplayState::running) fault("a replay that ended without a verdict");
  return 0;
}
