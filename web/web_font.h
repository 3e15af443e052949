#pragma once

#include "picture/cp437_font.h"

namespace krv::web {

// The console font's 256 code page 437 glyphs, compiled into the page at build time.
[[nodiscard]] host::Cp437Font webFont();

}  // namespace krv::web
