/*
 * Creates a pipe and gives each end an owner at once; pipe2 puts the read end first, matching
 * Pipe's order.
 */
#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace krv::host {

console::Result<Pipe> openPipe(int flags) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, flags) != 0) {
    return console::Failure{std::string("cannot create a pipe: ") + std::strerror(errno)};
  }
  return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

}  // namespace krv::host
