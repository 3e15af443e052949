// The page's side of the game: the canvas, the keyboard, sleeping, and the audio thread.
// The game (compiled C++) calls these through Module.krv while it runs; every wait of the game
// is a promise from sleep(), so the browser runs freely in between.
Module.krv = (() => {
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const params = new URLSearchParams(location.search);
  const tracing = params.has('trace');
  const pictures = [null, null];
  const keys = [];
  let waking = null;
  let firstGlyphAt = null;

  // ---- The screen ----

  // 0xFFRRGGBB words (bytes BB GG RR FF) into the canvas's RR GG BB AA.
  function toImage(pointer, width, height) {
    const words = HEAPU32.subarray(pointer >> 2, (pointer >> 2) + width * height);
    const image = context.createImageData(width, height);
    const out = new Uint32Array(image.data.buffer);
    for (let i = 0; i < words.length; i++) {
      const w = words[i];
      out[i] = 0xFF000000 | ((w & 0xFF) << 16) | (w & 0xFF00) | ((w >> 16) & 0xFF);
    }
    return { image, lit: words.some((w) => (w & 0xFFFFFF) !== 0) };
  }

  function setPictures(shown, hidden, width, height) {
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      fit();
    }
    const first = toImage(shown, width, height);
    pictures[0] = first.image;
    pictures[1] = hidden === shown ? first.image : toImage(hidden, width, height).image;
    context.putImageData(pictures[0], 0, 0);
    if (first.lit && firstGlyphAt === null) {
      firstGlyphAt = performance.now();
      performance.mark('krv-first-glyph');
    }
  }

  function showPhase(phase, x, y, width, height) {
    if (pictures[phase]) context.putImageData(pictures[phase], 0, 0, x, y, width, height);
  }

  // The largest whole enlargement in device pixels that fits, so every cell pixel stays a
  // sharp square; smaller than one to one, the shape is kept.
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const availableWidth = window.innerWidth * ratio;
    const availableHeight = (window.innerHeight - bar.offsetHeight) * ratio;
    let scale = Math.floor(Math.min(availableWidth / canvas.width, availableHeight / canvas.height));
    if (scale < 1) scale = Math.min(availableWidth / canvas.width, availableHeight / canvas.height);
    canvas.style.width = `${(canvas.width * scale) / ratio}px`;
    canvas.style.height = `${(canvas.height * scale) / ratio}px`;
  }
  const bar = document.getElementById('bar');
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else {
      document.documentElement.requestFullscreen().catch(() => {});
    }
  }
  document.getElementById('fullscreen').addEventListener('click', () => {
    toggleFullscreen();
    canvas.focus();
  });

  // ---- The keyboard ----

  window.addEventListener('keydown', (event) => {
    startAudio();
    // The page's own keys, handled here: full screen needs the key's own event to be allowed.
    if (event.key === 'F11' || (event.altKey && event.key === 'Enter')) {
      event.preventDefault();
      if (!event.repeat) toggleFullscreen();
      return;
    }
    // The browser keeps its shortcuts with the Meta key; every other key belongs to the game.
    if (!event.metaKey) event.preventDefault();
    const modifiers =
      (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0) |
      (event.getModifierState('NumLock') ? 8 : 0);
    keys.push({ key: event.key, code: event.code, modifiers });
    wake();
  });
  function takeKey() {
    return keys.length > 0 ? keys.shift() : null;
  }
  // The page takes the keyboard on load and on every click.
  canvas.focus();
  document.addEventListener('mousedown', () => {
    startAudio();
    canvas.focus();
  });

  // ---- Sleeping ----

  function sleep(ms) {
    if (keys.length > 0) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        waking = null;
        resolve();
      }, ms);
      waking = () => {
        clearTimeout(timer);
        waking = null;
        resolve();
      };
    });
  }
  function wake() {
    if (waking) waking();
  }

  // ---- Sound ----

  // Samples the audio thread holds before it plays: about 43 ms, twice the longest gap
  // between two deliveries.
  const kReserve = 2048;
  // Browsers start audio only after a gesture; until then the game runs silent (its sound
  // time runs on the clock either way) and the samples are dropped.
  const worklet = `
    class KrvSamples extends AudioWorkletProcessor {
      constructor(options) {
        super();
        this.queue = [];
        this.offset = 0;
        this.buffered = 0;
        this.playing = false;
        this.waited = 0;
        this.tracing = options.processorOptions.tracing;
        this.ranges = [];
        this.traced = [];
        this.port.onmessage = (e) => {
          if (e.data.type === 'dump') {
            this.port.postMessage({ ranges: this.ranges, samples: this.traced });
            return;
          }
          this.queue.push(e.data.samples);
          this.buffered += e.data.samples.length;
          if (this.tracing) {
            this.ranges.push([e.data.start, e.data.samples.length]);
            this.traced.push(e.data.samples.slice());
          }
        };
      }
      process(inputs, outputs) {
        const out = outputs[0][0];
        // A reserve before playing, so a late delivery does not break the sound; a short
        // tail with nothing behind it plays once it has waited as long.
        if (!this.playing) {
          if (this.buffered === 0) return true;
          this.waited += out.length;
          if (this.buffered < ${kReserve} && this.waited < ${kReserve}) return true;
          this.playing = true;
        }
        let i = 0;
        while (i < out.length && this.queue.length > 0) {
          const head = this.queue[0];
          const n = Math.min(out.length - i, head.length - this.offset);
          out.set(head.subarray(this.offset, this.offset + n), i);
          i += n;
          this.offset += n;
          this.buffered -= n;
          if (this.offset === head.length) {
            this.queue.shift();
            this.offset = 0;
          }
        }
        if (this.buffered === 0) {
          this.playing = false;
          this.waited = 0;
        }
        return true;
      }
    }
    registerProcessor('krv-samples', KrvSamples);`;

  let audio = null;
  let node = null;
  let dropped = 0;
  let posted = 0;
  const segments = [];

  function openAudio() {
    try {
      audio = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
    } catch (e) {
      audio = null;
      return;
    }
    const url = URL.createObjectURL(new Blob([worklet], { type: 'text/javascript' }));
    audio.audioWorklet
      .addModule(url)
      .then(() => {
        node = new AudioWorkletNode(audio, 'krv-samples', {
          numberOfInputs: 0,
          outputChannelCount: [1],
          processorOptions: { tracing },
        });
        node.connect(audio.destination);
      })
      .catch(() => {
        node = null;
      });
  }
  function startAudio() {
    if (audio && audio.state === 'suspended') audio.resume();
  }

  function pushSamples(pointer, count, start) {
    if (!node || audio.state !== 'running') {
      dropped += count;
      return;
    }
    const samples = new Float32Array(count);
    const source = HEAP16.subarray(pointer >> 1, (pointer >> 1) + count);
    for (let i = 0; i < count; i++) samples[i] = source[i] / 32768;
    node.port.postMessage({ start, samples }, [samples.buffer]);
    posted += count;
  }

  function traceSegment(frequency, ticks, start, startsEntry, idle) {
    if (tracing) segments.push({ frequency, ticks, start, startsEntry, idle });
  }

  // What the browser test reads back.
  function audioTrace() {
    return new Promise((resolve) => {
      if (!node) {
        resolve({ ranges: [], samples: [], segments, posted, dropped });
        return;
      }
      node.port.onmessage = (e) => resolve(Object.assign({ segments, posted, dropped }, e.data));
      node.port.postMessage({ type: 'dump' });
    });
  }

  openAudio();
  fit();
  return {
    setPictures, showPhase, takeKey, sleep, pushSamples, traceSegment, audioTrace,
    firstGlyphAt: () => firstGlyphAt,
    audioState: () => (audio ? audio.state : 'none'),
  };
})();
