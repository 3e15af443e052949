#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace krv::console {

// The type-ahead buffer: keys wait here, oldest first, until readKey takes them. It also
// counts every press, so a pause can tell a new press from keys that were already waiting.
class KeyBuffer {
 public:
  // As on the PC, a bounded buffer: a held key cannot queue minutes of moves.
  static constexpr std::size_t kCapacity = 15;

  // A press that produces a key text (one character, or code 0 and a scan code). Counted
  // always; stored when there is room.
  void press(std::string key);
  // A press that produces no key (Shift, Ctrl, Alt or a lock key alone): counted only.
  void pressWithoutKey();

  std::optional<std::string> take();
  [[nodiscard]] bool empty() const { return keys_.empty(); }
  [[nodiscard]] std::size_t size() const { return keys_.size(); }
  [[nodiscard]] std::uint64_t presses() const { return presses_; }

 private:
  std::deque<std::string> keys_;
  std::uint64_t presses_ = 0;
};

}  // namespace krv::console
