// The PulseAudio module: one playback stream and the calls that write to it, nothing else.
// What is written and when is decided on the game's side. It uses no C++ library, so the
// module needs none.
#include "plugin/krv_pulse.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <cstdio>
#include <cstdlib>

struct krv_pulse_stream {
  pa_threaded_mainloop* loop;
  pa_context* context;
  pa_stream* stream;
  // Set by the module's thread when the connection or the stream ends; read from any thread.
  int failed;
  // With the loop's lock held. cork_when_read is waiting for the server to have read
  // everything; the server has reported running dry since the last write; a question about
  // that is on its way; cork_when_read has corked the stream.
  int corkWhenRead;
  int dry;
  int askingDry;
  int corkedWhenRead;
};

namespace {

constexpr int64_t kSampleBytes = 2;
constexpr pa_usec_t kAnswerWithinMicroseconds = 50'000;

void setFailed(krv_pulse_stream* s) {
  __atomic_store_n(&s->failed, 1, __ATOMIC_RELEASE);
}

bool hasFailed(const krv_pulse_stream* s) {
  return __atomic_load_n(&s->failed, __ATOMIC_ACQUIRE) != 0;
}

void contextChanged(pa_context* context, void* data) {
  auto* s = static_cast<krv_pulse_stream*>(data);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) setFailed(s);
  pa_threaded_mainloop_signal(s->loop, 0);
}

void streamChanged(pa_stream* stream, void* data) {
  auto* s = static_cast<krv_pulse_stream*>(data);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) setFailed(s);
  pa_threaded_mainloop_signal(s->loop, 0);
}

void setError(char* error, size_t size, const char* what, int code) {
  if (error == nullptr || size == 0) return;
  std::snprintf(error, size, "%s (%s)", what, pa_strerror(code));
}

void closeStream(krv_pulse_stream* s) {
  if (s == nullptr) return;
  if (s->loop != nullptr) pa_threaded_mainloop_stop(s->loop);
  if (s->stream != nullptr) {
    pa_stream_set_state_callback(s->stream, nullptr, nullptr);
    pa_stream_disconnect(s->stream);
    pa_stream_unref(s->stream);
  }
  if (s->context != nullptr) {
    pa_context_set_state_callback(s->context, nullptr, nullptr);
    pa_context_disconnect(s->context);
    pa_context_unref(s->context);
  }
  if (s->loop != nullptr) pa_threaded_mainloop_free(s->loop);
  std::free(s);
}

// With the loop's lock held: waits until `ready` or a failure; whether ready.
template <typename Ready>
bool waitFor(krv_pulse_stream* s, Ready ready) {
  while (!ready()) {
    if (hasFailed(s)) return false;
    pa_threaded_mainloop_wait(s->loop);
  }
  return true;
}

void drop(pa_operation* operation) {
  if (operation != nullptr) pa_operation_unref(operation);
}

// On the module's thread: the answer to whether the server has read up to the last write. A
// report of running dry may have left the server before a write reached it: only the
// answer, which the server sends after every write before the question, can tell.
void answeredDry(pa_stream* stream, int success, void* data) {
  auto* s = static_cast<krv_pulse_stream*>(data);
  s->askingDry = 0;
  if (success == 0 || s->corkWhenRead == 0) return;
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  if (timing == nullptr || timing->read_index < timing->write_index) {
    // The report was older than the last write: the server says so again when it has read
    // that too.
    s->dry = 0;
    return;
  }
  drop(pa_stream_cork(stream, 1, nullptr, nullptr));
  s->corkWhenRead = 0;
  s->corkedWhenRead = 1;
}

void askWhetherRead(krv_pulse_stream* s) {
  if (s->askingDry != 0) return;
  pa_operation* asked = pa_stream_update_timing_info(s->stream, answeredDry, s);
  if (asked == nullptr) return;
  s->askingDry = 1;
  pa_operation_unref(asked);
}

// On the module's thread: the server has run dry. This report comes once a sound ends
// anyway, so the cork asked for costs no wake-up of its own.
void ranDry(pa_stream*, void* data) {
  auto* s = static_cast<krv_pulse_stream*>(data);
  s->dry = 1;
  if (s->corkWhenRead != 0) askWhetherRead(s);
}

krv_pulse_stream* openStream(int rate, int bufferSamples, int requestSamples, char* error,
                             size_t errorSize) {
  auto* s = static_cast<krv_pulse_stream*>(std::calloc(1, sizeof(krv_pulse_stream)));
  if (s == nullptr) return nullptr;
  s->loop = pa_threaded_mainloop_new();
  if (s->loop == nullptr) {
    setError(error, errorSize, "no sound server", PA_ERR_INTERNAL);
    closeStream(s);
    return nullptr;
  }
  s->context = pa_context_new(pa_threaded_mainloop_get_api(s->loop), "Dozuza KRV");
  if (s->context == nullptr) {
    setError(error, errorSize, "no sound server", PA_ERR_INTERNAL);
    closeStream(s);
    return nullptr;
  }
  pa_context_set_state_callback(s->context, contextChanged, s);
  if (pa_context_connect(s->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(s->loop) < 0) {
    setError(error, errorSize, "no sound server", pa_context_errno(s->context));
    closeStream(s);
    return nullptr;
  }
  pa_threaded_mainloop_lock(s->loop);
  if (!waitFor(s, [s] { return pa_context_get_state(s->context) == PA_CONTEXT_READY; })) {
    setError(error, errorSize, "no sound server", pa_context_errno(s->context));
    pa_threaded_mainloop_unlock(s->loop);
    closeStream(s);
    return nullptr;
  }
  pa_sample_spec format{};
  format.format = PA_SAMPLE_S16NE;
  format.rate = static_cast<uint32_t>(rate);
  format.channels = 1;
  s->stream = pa_stream_new(s->context, "Dozuza KRV", &format, nullptr);
  bool ready = s->stream != nullptr;
  if (ready) {
    pa_stream_set_state_callback(s->stream, streamChanged, s);
    pa_stream_set_underflow_callback(s->stream, ranDry, s);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(bufferSamples * kSampleBytes);
    // No prebuffering: the stream starts when uncorked and plays silence when it runs dry,
    // reading on, so a sound written after a quiet spell is not held back to refill it.
    attr.prebuf = 0;
    attr.minreq = static_cast<uint32_t>(requestSamples * kSampleBytes);
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    ready = pa_stream_connect_playback(s->stream, nullptr, &attr, flags, nullptr, nullptr) == 0 &&
            waitFor(s, [s] { return pa_stream_get_state(s->stream) == PA_STREAM_READY; });
  }
  if (!ready) {
    setError(error, errorSize, "the sound server refused a stream", pa_context_errno(s->context));
    pa_threaded_mainloop_unlock(s->loop);
    closeStream(s);
    return nullptr;
  }
  pa_threaded_mainloop_unlock(s->loop);
  return s;
}

void closeOpened(krv_pulse_stream* s) {
  closeStream(s);
}

int failed(krv_pulse_stream* s) {
  return hasFailed(s) ? 1 : 0;
}

int write(krv_pulse_stream* s, const int16_t* samples, size_t count, int64_t offset, int flags) {
  pa_threaded_mainloop_lock(s->loop);
  int taken = 0;
  if (s->corkedWhenRead != 0 && (flags & KRV_PULSE_UNCORK) == 0) {
    // Written where the caller counts the stream still playing, the samples would wait
    // behind the cork; it places them afresh.
    taken = 2;
  } else if (!hasFailed(s)) {
    s->corkWhenRead = 0;
    s->dry = 0;
    // Under one hold of the lock the uncork and the samples leave in one wake-up of the
    // module's thread, in that order.
    if ((flags & KRV_PULSE_UNCORK) != 0) {
      drop(pa_stream_cork(s->stream, 0, nullptr, nullptr));
      s->corkedWhenRead = 0;
    }
    const pa_seek_mode_t seek =
        (flags & KRV_PULSE_FROM_READ) != 0 ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
    taken = pa_stream_write(s->stream, samples, count * kSampleBytes, nullptr,
                            offset * kSampleBytes, seek) == 0
                ? 1
                : 0;
  }
  pa_threaded_mainloop_unlock(s->loop);
  return taken;
}

void cork(krv_pulse_stream* s, int corked) {
  pa_threaded_mainloop_lock(s->loop);
  s->corkWhenRead = 0;
  s->corkedWhenRead = 0;
  if (!hasFailed(s)) drop(pa_stream_cork(s->stream, corked != 0 ? 1 : 0, nullptr, nullptr));
  pa_threaded_mainloop_unlock(s->loop);
}

void flush(krv_pulse_stream* s) {
  pa_threaded_mainloop_lock(s->loop);
  if (!hasFailed(s)) drop(pa_stream_flush(s->stream, nullptr, nullptr));
  pa_threaded_mainloop_unlock(s->loop);
}

// One question about the stream, on the caller's stack while it waits for the answer.
struct Waited {
  krv_pulse_stream* s;
  bool corkOnceRead;
  // With the loop's lock held: the time an answer is waited for has run out; the stream was
  // corked on the answer.
  bool over;
  bool corked;
};

// On the module's thread: the answer. Corked here, the stream costs the caller no second
// call and the module's thread no second wake-up; an answer come too late is cancelled and
// never corks a stream the caller has written to since.
void answered(pa_stream* stream, int success, void* data) {
  auto* waited = static_cast<Waited*>(data);
  if (success != 0 && waited->corkOnceRead) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing != nullptr && timing->read_index >= timing->write_index) {
      drop(pa_stream_cork(stream, 1, nullptr, nullptr));
      waited->corked = true;
      waited->s->corkWhenRead = 0;
    }
  }
  pa_threaded_mainloop_signal(waited->s->loop, 0);
}

void waitedLongEnough(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto* waited = static_cast<Waited*>(data);
  waited->over = true;
  pa_threaded_mainloop_signal(waited->s->loop, 0);
}

int confirm(krv_pulse_stream* s, int64_t* written, int64_t* read, int corkOnceRead) {
  pa_threaded_mainloop_lock(s->loop);
  bool ok = false;
  Waited waited{s, corkOnceRead != 0, false, false};
  if (!hasFailed(s)) {
    pa_operation* asked = pa_stream_update_timing_info(s->stream, answered, &waited);
    if (asked != nullptr) {
      // A server that has stopped answering (hung, or stopped with SIGSTOP) is waited for no
      // longer than this: the caller is the thread that keeps the game's sound time.
      pa_time_event* timeout = pa_context_rttime_new(
          s->context, pa_rtclock_now() + kAnswerWithinMicroseconds, waitedLongEnough, &waited);
      ok = waitFor(s, [asked, &waited] {
        return waited.over || pa_operation_get_state(asked) != PA_OPERATION_RUNNING;
      });
      ok = ok && pa_operation_get_state(asked) == PA_OPERATION_DONE;
      if (timeout != nullptr) pa_threaded_mainloop_get_api(s->loop)->time_free(timeout);
      if (pa_operation_get_state(asked) == PA_OPERATION_RUNNING) pa_operation_cancel(asked);
      pa_operation_unref(asked);
    }
    const pa_timing_info* timing = ok ? pa_stream_get_timing_info(s->stream) : nullptr;
    ok = timing != nullptr;
    if (ok) {
      *written = timing->write_index / kSampleBytes;
      *read = timing->read_index / kSampleBytes;
    }
  }
  pa_threaded_mainloop_unlock(s->loop);
  if (!ok) return 0;
  return waited.corked ? 2 : 1;
}

void corkWhenRead(krv_pulse_stream* s) {
  pa_threaded_mainloop_lock(s->loop);
  if (!hasFailed(s) && s->corkedWhenRead == 0) {
    s->corkWhenRead = 1;
    // Dry already, the server will not say so again: it is asked at once.
    if (s->dry != 0) askWhetherRead(s);
  }
  pa_threaded_mainloop_unlock(s->loop);
}

int corkedWhenRead(krv_pulse_stream* s) {
  pa_threaded_mainloop_lock(s->loop);
  const int corked = s->corkedWhenRead;
  pa_threaded_mainloop_unlock(s->loop);
  return corked;
}

constexpr krv_pulse_interface_table kInterface = {
    openStream, closeOpened, failed, write, cork, flush, confirm, corkWhenRead, corkedWhenRead,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const krv_pulse_interface_table*
krv_pulse_interface(uint32_t version) {
  return version == KRV_PULSE_INTERFACE_VERSION ? &kInterface : nullptr;
}
