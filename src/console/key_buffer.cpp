#include "console/key_buffer.h"

#include <utility>

namespace krv::console {

void KeyBuffer::press(std::string key) {
  // A press into a full buffer still ends a pause; only its key is lost.
  ++presses_;
  if (keys_.size() < kCapacity) keys_.push_back(std::move(key));
}

void KeyBuffer::pressWithoutKey() {
  ++presses_;
}

std::optional<std::string> KeyBuffer::take() {
  if (keys_.empty()) return std::nullopt;
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

}  // namespace krv::console
