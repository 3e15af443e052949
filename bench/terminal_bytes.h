#pragma once

#include <cstddef>
#include <string_view>

namespace krv::bench {

// The offset just past the first byte in `bytes` that puts a visible character on the
// screen: a printable character or the lead byte of a UTF-8 one outside every escape
// sequence, blanks not counted. npos when there is none: set-up sequences alone (modes,
// colours, clearing, cursor moves) draw nothing.
std::size_t firstDrawingByte(std::string_view bytes);

}  // namespace krv::bench
