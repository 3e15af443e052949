#include "web_host.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>

#include "browser_keys.h"

// The page's side of the host lives in page.js (Module.krv); these are the calls across.
// clang-format off
// A new screen: its picture in both blink phases (0xFFRRGGBB pixels); the page shows the
// first at once.
EM_JS(void, krvSetPictures, (const void* shown, const void* hidden, int width, int height), {
  Module.krv.setPictures(shown, hidden, width, height);
});
// A blink flip: the page shows the picture of phase 0 (shown) or 1 (hidden) it already has,
// copying only the rectangle where the two differ.
EM_JS(void, krvShowPhase, (int phase, int x, int y, int width, int height), {
  Module.krv.showPhase(phase, x, y, width, height);
});
// Takes the oldest key press the page has seen: its fields into the two buffers, the
// modifiers as bits (1 Shift, 2 Ctrl, 4 Alt, 8 Num Lock) in the result; -1 when none waits.
EM_JS(int, krvTakeKey, (char* key, int keySize, char* code, int codeSize), {
  const event = Module.krv.takeKey();
  if (!event) return -1;
  stringToUTF8(event.key, key, keySize);
  stringToUTF8(event.code, code, codeSize);
  return event.modifiers;
});
// Yields to the browser for at most `ms` milliseconds, or until a key press arrives.
EM_ASYNC_JS(void, krvSleep, (double ms), {
  await Module.krv.sleep(ms);
});
EM_JS(double, krvTimeOfDay, (), {
  const d = new Date();
  return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 100 +
         Math.floor(d.getMilliseconds() / 10);
});
// clang-format on

namespace krv::web {

namespace {

// While sound plays, the longest sleep between two deliveries of samples; the audio thread
// holds several times this much in reserve.
constexpr Nanos kSoundSlice = 20'000'000;
// The longest single sleep; a wait with no deadline simply sleeps again.
constexpr Nanos kLongestSleep = 3'600'000'000'000;

bool sameCells(const console::Screen& a, const console::Screen& b) {
  for (int row = 1; row <= console::kRows; ++row) {
    for (int column = 1; column <= console::kColumns; ++column) {
      if (!(a.cell(row, column) == b.cell(row, column))) return false;
    }
  }
  return true;
}

}  // namespace

WebHost::WebHost(host::Cp437Font font)
    : font_(std::move(font)),
      pixels_(static_cast<std::size_t>(console::kColumns * font_.width()) * console::kRows *
                  font_.height(),
              0xFF000000),
      hiddenPixels_(pixels_.size(), 0xFF000000),
      blink_(now()) {
  draw();
}

Nanos WebHost::now() {
  // performance.now(), in milliseconds with a fraction.
  return static_cast<Nanos>(std::llround(emscripten_get_now() * 1e6));
}

console::TimeOfDay WebHost::timeOfDay() {
  const auto t = static_cast<long long>(krvTimeOfDay());
  return {static_cast<int>(t / 360000), static_cast<int>(t / 6000 % 60),
          static_cast<int>(t / 100 % 60), static_cast<int>(t % 100)};
}

void WebHost::present(const console::Screen& screen) {
  takeEvents();
  if (sameCells(screen, shown_)) return;
  shown_ = screen;
  blinking_ = host::screenBlinks(shown_, font_);
  draw();
}

void WebHost::pollInput(console::KeyBuffer& keys) {
  takeEvents();
  deliver(keys);
}

void WebHost::waitUntil(Nanos deadline, console::KeyBuffer& keys) {
  for (;;) {
    takeEvents();
    const bool sounding = pumpSound();
    const Nanos t = now();
    if (blinking_ && blink_.phaseAt(t) != drawnPhase_) flip();
    if (!pending_.empty() || woken_) {
      woken_ = false;
      deliver(keys);
      return;
    }
    if (t >= deadline) return;
    Nanos until = deadline;
    if (blinking_) until = std::min(until, blink_.nextFlipAfter(t));
    if (sounding) until = std::min(until, t + kSoundSlice);
    const Nanos sleep = std::min(until - t, kLongestSleep);
    // Rounded up to whole microseconds: waking a moment late costs nothing, waking early
    // would only sleep again.
    krvSleep(static_cast<double>((sleep + 999) / 1000) / 1000.0);
  }
}

bool WebHost::pumpSound() {
  return pump_ ? pump_() : false;
}

void WebHost::takeEvents() {
  char key[64];
  char code[64];
  for (;;) {
    const int modifiers = krvTakeKey(key, sizeof key, code, sizeof code);
    if (modifiers < 0) return;
    const BrowserKey k{key,
                       code,
                       (modifiers & 1) != 0,
                       (modifiers & 2) != 0,
                       (modifiers & 4) != 0,
                       (modifiers & 8) != 0};
    for (auto& press : browserKeyPresses(k)) pending_.push_back(std::move(press));
  }
}

void WebHost::deliver(console::KeyBuffer& keys) {
  for (auto& press : pending_) {
    if (press) {
      keys.press(std::move(*press));
    } else {
      keys.pressWithoutKey();
    }
  }
  pending_.clear();
}

void WebHost::draw() {
  host::paintScreen(shown_, font_, host::BlinkPhase::shown, pixels_);
  if (blinking_) host::paintScreen(shown_, font_, host::BlinkPhase::hidden, hiddenPixels_);
  krvSetPictures(pixels_.data(), blinking_ ? hiddenPixels_.data() : pixels_.data(),
                 console::kColumns * font_.width(), console::kRows * font_.height());
  drawnPhase_ = host::BlinkPhase::shown;
  ++frames_;
  if (!blinking_) return;
  // The cells that blink, as one rectangle of pixels.
  int top = console::kRows;
  int bottom = -1;
  int left = console::kColumns;
  int right = -1;
  for (int row = 1; row <= console::kRows; ++row) {
    for (int column = 1; column <= console::kColumns; ++column) {
      const console::Cell& c = shown_.cell(row, column);
      if (!c.attribute.blink) continue;
      top = std::min(top, row - 1);
      bottom = std::max(bottom, row - 1);
      left = std::min(left, column - 1);
      right = std::max(right, column - 1);
    }
  }
  blinkArea_ = {left * font_.width(), top * font_.height(), (right - left + 1) * font_.width(),
                (bottom - top + 1) * font_.height()};
  if (blink_.phaseAt(now()) != drawnPhase_) flip();
}

void WebHost::flip() {
  drawnPhase_ = blink_.phaseAt(now());
  krvShowPhase(drawnPhase_ == host::BlinkPhase::shown ? 0 : 1, blinkArea_.x, blinkArea_.y,
               blinkArea_.width, blinkArea_.height);
  ++frames_;
}

}  // namespace krv::web
