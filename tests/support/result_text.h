#pragma once

#include <optional>
#include <string>

#include "console/result.h"

namespace krv::console {

// A Result<void> as one value a test compares: nullopt when done, else why it failed, so that
// a failure with an empty reason is still told apart from success. Found by its argument from
// any namespace.
inline std::optional<std::string> failureOf(const Result<void>& result) {
  if (result) return std::nullopt;
  return result.why();
}

}  // namespace krv::console
