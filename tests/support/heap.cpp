/*
 * Subtracts the bell log's capacity rather than its length from the allocator's live count,
 * because entries reserved but not yet used occupy heap too.
 */
#include "support/heap.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace krv::testing {

std::size_t gameHeapInUse(const host::SimHost& host) {
#if defined(__SANITIZE_ADDRESS__)
  const std::size_t live = __sanitizer_get_current_allocated_bytes();
#else
  const std::size_t live = mallinfo2().uordblks;
#endif
  return live - host.bells().capacity() * sizeof(console::Nanos);
}

}  // namespace krv::testing
