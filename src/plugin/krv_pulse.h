/* The PulseAudio module's interface, in the same form as the SDL module's: plain C types
 * only, one exported function, krv_pulse_interface(), returning a table of calls. The module
 * is the only code that links libpulse; the game loads it when it first opens the sound, so
 * a terminal game with --mute never loads it.
 *
 * One playback stream of 16-bit signed mono samples, its buffer in the sound server. Samples
 * can be written after what was written last or at a place counted from where the server is
 * reading, so a new sound can take the place of silence already queued. Every call may come
 * from any thread; the stream is served by a thread of the module's own. */
#ifndef KRV_PULSE_H
#define KRV_PULSE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever a field of the table changes meaning or place. */
#define KRV_PULSE_INTERFACE_VERSION 3u

typedef struct krv_pulse_stream krv_pulse_stream;

/* How write places its samples and what it does first. */
#define KRV_PULSE_FROM_READ 1 /* offset counts from the server's read index */
#define KRV_PULSE_UNCORK 2    /* uncorks the stream first, sent to the server with the samples */

typedef struct krv_pulse_interface_table {
  /* Connects to the sound server (PULSE_SERVER, or the user's default; never one started for
   * the purpose) and opens a corked playback stream at exactly `rate` samples a second whose
   * buffer in the server holds `buffer_samples`, asked for in steps of `request_samples`.
   * A stream that stops on no underrun: once the buffer runs dry the server plays silence
   * and reads on. NULL on failure, with the reason in error (always NUL-terminated). */
  krv_pulse_stream* (*open)(int rate, int buffer_samples, int request_samples, char* error,
                            size_t error_size);
  /* Closes the stream and the connection, dropping what the buffer holds. */
  void (*close)(krv_pulse_stream* stream);
  /* Nonzero once the stream or the connection has ended for good (the server went away). */
  int (*failed)(krv_pulse_stream* stream);
  /* Writes `count` samples `offset` samples after the end of the last write or, with
   * KRV_PULSE_FROM_READ in flags, `offset` samples after the server's read index. A gap left
   * before them plays as silence. Nonzero when the samples were taken: 1, or 2 when
   * cork_when_read has corked the stream and flags do not uncork it, nothing taken then.
   * A write calls off a cork_when_read that has not corked yet. */
  int (*write)(krv_pulse_stream* stream, const int16_t* samples, size_t count, int64_t offset,
               int flags);
  /* Corks (nonzero: playback stops where it is) or uncorks the stream; returns at once. */
  void (*cork)(krv_pulse_stream* stream, int corked);
  /* Drops everything written and not yet read; returns at once. */
  void (*flush)(krv_pulse_stream* stream);
  /* Waits for the server to answer about the stream, up to 50 ms: everything written before
   * the call has then reached it. Its write and read indices, in samples since the stream
   * began, go to *written and *read. 0 without an answer in time, else 1; with
   * cork_once_read nonzero and everything written read, the stream is corked as the answer
   * comes, and 2. */
  int (*confirm)(krv_pulse_stream* stream, int64_t* written, int64_t* read, int cork_once_read);
  /* Corks the stream once the server has read everything written, without waiting: when the
   * server reports that it ran dry and, asked, says it has read up to the last write; returns
   * at once. A write or a cork before then calls it off. */
  void (*cork_when_read)(krv_pulse_stream* stream);
  /* Nonzero once cork_when_read has corked the stream, until a write uncorks it. */
  int (*corked_when_read)(krv_pulse_stream* stream);
} krv_pulse_interface_table;

/* The table, or NULL when this module was built for another version of it. */
const krv_pulse_interface_table* krv_pulse_interface(uint32_t version);

#ifdef __cplusplus
}
#endif

#endif /* KRV_PULSE_H */
