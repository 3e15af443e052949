#include "web_host.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "browser_keys.h"

// The page's side of the host lives in page.js (Module.krv); these are the calls across.
// clang-format off
// The picture at one to one, for the screenshot button; the pixels stay where they are.
EM_JS(void, krvSetPicture, (const void* pixels, int width, int height), {
  Module.krv.setPicture(pixels, width, height);
});
// A new frame: the canvas becomes the stage's width x height device pixels, the picture
// at (x, y), w x h, within it.
EM_JS(void, krvSetFrame, (int width, int height, int x, int y, int w, int h), {
  Module.krv.setFrame(width, height, x, y, w, h);
});
// A rectangle of the frame (RGBA pixels, rows of `width`) changed; `glyph` once any glyph
// is on screen.
EM_JS(void, krvShowFrame, (const void* frame, int width, int height, int x, int y, int w, int h,
                           int glyph), {
  Module.krv.showFrame(frame, width, height, x, y, w, h, glyph !== 0);
});
// The space the page gives the picture, in device pixels, into out[0] and out[1].
EM_JS(void, krvStageSize, (int* out), {
  const size = Module.krv.stageSize();
  HEAP32[out >> 2] = size[0];
  HEAP32[(out >> 2) + 1] = size[1];
});
// Takes the oldest event the page has seen; 0 when none waits. 1, a key: its fields into the
// two buffers and the modifiers as bits (1 Shift, 2 Ctrl, 4 Alt, 8 Num Lock) into
// numbers[0]. 2, a pad's button: pad, button, down. 3, a pad's stick: pad, x. 4, a pad gone:
// pad. 5, a new stage size: width, height.
EM_JS(int, krvTakeEvent, (double* numbers, char* key, int keySize, char* code, int codeSize), {
  const event = Module.krv.takeEvent();
  if (!event) return 0;
  const put = (i, v) => { HEAPF64[(numbers >> 3) + i] = v; };
  switch (event.type) {
    case 'key':
      stringToUTF8(event.key, key, keySize);
      stringToUTF8(event.code, code, codeSize);
      put(0, event.modifiers);
      return 1;
    case 'button':
      put(0, event.pad); put(1, event.button); put(2, event.down ? 1 : 0);
      return 2;
    case 'stick':
      put(0, event.pad); put(1, event.x);
      return 3;
    case 'gone':
      put(0, event.pad);
      return 4;
    case 'size':
      put(0, event.width); put(1, event.height);
      return 5;
  }
  return 0;
});
// Yields to the browser for at most `ms` milliseconds of game time, or until an event comes.
EM_ASYNC_JS(void, krvSleep, (double ms), {
  await Module.krv.sleep(ms);
});
// The game clock in milliseconds: it stands still while the page is hidden.
EM_JS(double, krvNow, (), {
  return Module.krv.now();
});
// The time of day in hundredths, as far behind the real one as the page has been hidden.
EM_JS(double, krvTimeOfDay, (), {
  const d = new Date(Date.now() - Module.krv.heldFor());
  return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 100 +
         Math.floor(d.getMilliseconds() / 10);
});
// clang-format on

namespace krv::web {

namespace {

// While sound plays, the longest sleep between two deliveries of samples; the audio thread
// holds several times this much in reserve.
constexpr Nanos kSoundSlice = 20'000'000;

// The canvas takes R, G, B, A in memory order: 0xAABBGGRR words.
void toCanvasOrder(std::uint32_t* line, int count) {
  for (int i = 0; i < count; ++i) {
    const std::uint32_t p = line[i];
    line[i] = (p & 0xFF00FF00) | (p >> 16 & 0xFF) | (p & 0xFF) << 16;
  }
}

}  // namespace

WebHost::WebHost(host::Cp437Font font, host::PictureMode mode)
    : font_(std::move(font)),
      mode_(mode),
      cell_(host::cellWidth(font_, mode)),
      pixels_(static_cast<std::size_t>(console::kColumns * cell_) * console::kRows * font_.height(),
              0xFF000000),
      blink_(now()) {
  // The picture starts black, as the blank screen shows, and the canvas is black until the
  // game first draws: nothing is painted or scaled before then, which would only delay the
  // first glyph.
  krvSetPicture(pixels_.data(), console::kColumns * cell_, console::kRows * font_.height());
  int size[2] = {0, 0};
  krvStageSize(size);
  resize(size[0], size[1]);
}

Nanos WebHost::now() {
  return static_cast<Nanos>(std::llround(krvNow() * 1e6));
}

console::TimeOfDay WebHost::timeOfDay() {
  const auto t = static_cast<long long>(krvTimeOfDay());
  return {static_cast<int>(t / 360000), static_cast<int>(t / 6000 % 60),
          static_cast<int>(t / 100 % 60), static_cast<int>(t % 100)};
}

void WebHost::present(const console::Screen& screen) {
  takeEvents();
  std::vector<host::CellArea> changed = host::changedRows(screen, shown_, font_);
  if (changed.empty()) return;
  shown_ = screen;
  findBlinking();
  // New cells are drawn in the phase the blink is in now; the others too, should the phase
  // have moved on since the last flip.
  const host::BlinkPhase phase = blink_.phaseAt(now());
  if (blinking_ && phase != drawnPhase_) changed.push_back(blinkArea_);
  drawnPhase_ = phase;
  for (const host::CellArea& area : changed) paint(area, phase);
  drawn_ = true;
  if (!glyphShown_) {
    for (int row = 1; row <= console::kRows && !glyphShown_; ++row) {
      for (int column = 1; column <= console::kColumns; ++column) {
        const console::Cell& c = shown_.cell(row, column);
        if (c.attribute.foreground != c.attribute.background && !font_.blank(c.character)) {
          glyphShown_ = true;
          break;
        }
      }
    }
  }
  show(changed);
}

void WebHost::pollInput(console::KeyBuffer& keys) {
  takeEvents();
  takePadRepeats(keys);
  deliver(keys);
}

void WebHost::waitUntil(Nanos deadline, console::KeyBuffer& keys) {
  host::waitLoop(*this, deadline, keys);
}

void WebHost::gather(const console::KeyBuffer& keys) {
  takeEvents();
  takePadRepeats(keys);
  sounding_ = pumpSound();
}

Nanos WebHost::tend(Nanos t) {
  if (blinking_ && blink_.phaseAt(t) != drawnPhase_) flip();
  Nanos next = pads_.nextRepeat();
  if (blinking_) next = std::min(next, blink_.nextFlipAfter(t));
  if (sounding_) next = std::min(next, t + kSoundSlice);
  return next;
}

bool WebHost::handOver(console::KeyBuffer& keys) {
  if (pending_.empty() && !woken_) return false;
  woken_ = false;
  deliver(keys);
  return true;
}

void WebHost::sleepFor(Nanos length) {
  // Whole microseconds, rounded up.
  krvSleep(static_cast<double>((length + 999) / 1000) / 1000.0);
}

bool WebHost::pumpSound() {
  return pump_ ? pump_() : false;
}

void WebHost::takeEvents() {
  double numbers[4] = {};
  char key[64];
  char code[64];
  for (;;) {
    const int type = krvTakeEvent(numbers, key, sizeof key, code, sizeof code);
    if (type == 0) return;
    const int first = static_cast<int>(numbers[0]);
    switch (type) {
      case 1: {
        const BrowserKey k{
            key, code, (first & 1) != 0, (first & 2) != 0, (first & 4) != 0, (first & 8) != 0};
        for (auto& press : browserKeyPresses(k)) pending_.push_back(std::move(press));
        break;
      }
      case 2: {
        const auto button = host::browserPadButton(static_cast<int>(numbers[1]));
        if (!button) break;
        for (auto& press : pads_.button(first, *button, numbers[2] != 0, now())) {
          pending_.push_back(std::move(press));
        }
        break;
      }
      case 3:
        for (auto& press : pads_.stick(first, static_cast<float>(numbers[1]), now())) {
          pending_.push_back(std::move(press));
        }
        break;
      case 4:
        pads_.removed(first);
        break;
      case 5:
        resize(first, static_cast<int>(numbers[1]));
        break;
      default:
        break;
    }
  }
}

void WebHost::takePadRepeats(const console::KeyBuffer& keys) {
  if (pads_.nextRepeat() > now()) return;
  for (auto& press : pads_.repeat(now(), !pending_.empty() || !keys.empty())) {
    pending_.push_back(std::move(press));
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

void WebHost::findBlinking() {
  const std::optional<host::CellArea> area = host::blinkingArea(shown_, font_);
  blinking_ = area.has_value();
  if (area) blinkArea_ = *area;
}

void WebHost::paint(const host::CellArea& area, host::BlinkPhase phase) {
  host::paintCells(shown_, font_, phase, pixels_, cell_, area);
  const int stride = console::kColumns * cell_;
  const int x = (area.left - 1) * cell_;
  const int width = (area.right - area.left + 1) * cell_;
  for (int y = (area.top - 1) * font_.height(); y < area.bottom * font_.height(); ++y) {
    toCanvasOrder(pixels_.data() + static_cast<std::size_t>(y) * stride + x, width);
  }
}

void WebHost::flip() {
  drawnPhase_ = blink_.phaseAt(now());
  paint(blinkArea_, drawnPhase_);
  show({blinkArea_});
}

void WebHost::resize(int width, int height) {
  const int pictureWidth = console::kColumns * cell_;
  const int pictureHeight = console::kRows * font_.height();
  frameWidth_ = std::max(width, 0);
  frameHeight_ = std::max(height, 0);
  place_ = frameWidth_ > 0 && frameHeight_ > 0
               ? host::placeFor(mode_, frameWidth_, frameHeight_, pictureWidth, pictureHeight)
               : host::Placement{};
  scaler_.emplace(pictureWidth, pictureHeight, place_.width, place_.height);
  // The bars around the picture are black and stay so.
  frame_.assign(static_cast<std::size_t>(frameWidth_) * frameHeight_, 0xFF000000);
  krvSetFrame(frameWidth_, frameHeight_, place_.x, place_.y, place_.width, place_.height);
  if (frame_.empty() || !drawn_) return;
  krvShowFrame(frame_.data(), frameWidth_, frameHeight_, 0, 0, frameWidth_, frameHeight_,
               glyphShown_ ? 1 : 0);
  show({host::CellArea{}});
}

void WebHost::show(const std::vector<host::CellArea>& areas) {
  ++frames_;
  if (frame_.empty()) return;
  for (const host::CellArea& a : areas) {
    const host::Placement cells{(a.left - 1) * cell_, (a.top - 1) * font_.height(),
                                (a.right - a.left + 1) * cell_,
                                (a.bottom - a.top + 1) * font_.height()};
    const host::Placement out = scaler_->reach(cells);
    if (out.width <= 0 || out.height <= 0) continue;
    std::uint32_t* origin =
        frame_.data() + static_cast<std::size_t>(place_.y) * frameWidth_ + place_.x;
    scaler_->scale(pixels_.data(), origin, frameWidth_, out);
    krvShowFrame(frame_.data(), frameWidth_, frameHeight_, place_.x + out.x, place_.y + out.y,
                 out.width, out.height, glyphShown_ ? 1 : 0);
  }
}

}  // namespace krv::web
