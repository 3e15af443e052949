#pragma once

#include <string>
#include <string_view>

#include "console/result.h"

namespace krv::host {

// A file a recording goes into (a WAV file, a demo), open for writing and locked so that no
// second krv records into it at the same time. `created`: the file was not there before, so a
// recording that never begins removes it again, and one that was there is left as it was.
struct RecordingFile {
  int fd = -1;  // the caller's to close
  bool created = false;
};

// Opens `path` without waiting (a FIFO with no reader fails here instead of holding the start),
// then takes the lock. Where the recording rewrites what it wrote, `unseekable` says why a
// file that cannot be rewritten in place will not do; empty, any file will.
console::Result<RecordingFile> openRecordingFile(const std::string& path,
                                                 std::string_view unseekable = {});

}  // namespace krv::host
