// The page's side of the game: the canvas, the keyboard, touch and game controllers, the game
// clock and sleeping, and the audio thread. The game (compiled C++) calls these through
// Module.krv while it runs; every wait of the game is a promise from sleep(), so the browser
// runs freely in between. The messages around the picture are index.html's (Module.notice).
Module.krv = (() => {
  const canvas = document.getElementById('screen');
  const stage = document.getElementById('stage');
  const params = new URLSearchParams(location.search);
  const tracing = params.has('trace');
  const events = [];
  let waking = null;
  let sleepTimer = null;
  let firstGlyphAt = null;
  // What the tests and the benchmark read back: when each part of the frame was drawn.
  const frames = [];

  // ---- The game clock ----

  // Game time stands still while the page is hidden: the game cannot be played unseen, and
  // every clock it reads, its pauses and its sound stop together.
  let hiddenAt = document.hidden ? performance.now() : null;
  let held = 0;
  const now = () => (hiddenAt !== null ? hiddenAt : performance.now()) - held;
  const heldFor = () => held;

  // ---- The picture ----

  let picture = null;
  let frameImage = null;

  function setPicture(pointer, width, height) {
    picture = { pointer: pointer, width: width, height: height };
  }

  // The canvas is drawn from a worker where the browser allows it: its frames then go
  // straight to the compositor, and a blink flip costs the browser about half as much as one
  // drawn here. The rectangles of one wake-up go over together, so they show in one frame.
  const drawer = (() => {
    if (!canvas.transferControlToOffscreen || typeof Worker !== 'function') return null;
    const code = `
      let context = null;
      onmessage = (e) => {
        const m = e.data;
        if (m.canvas) {
          context = m.canvas.getContext('2d', { alpha: false });
        } else if (m.width) {
          context.canvas.width = m.width;
          context.canvas.height = m.height;
        } else {
          for (const r of m.rects) context.putImageData(new ImageData(r.pixels, r.w, r.h), r.x, r.y);
        }
      };`;
    try {
      const worker = new Worker(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
      const offscreen = canvas.transferControlToOffscreen();
      worker.postMessage({ canvas: offscreen }, [offscreen]);
      return worker;
    } catch (e) {
      return null;
    }
  })();
  const context = drawer ? null : canvas.getContext('2d', { alpha: false });
  let rects = [];
  function sendRects() {
    if (rects.length === 0) return;
    drawer.postMessage({ rects }, rects.map((r) => r.pixels.buffer));
    rects = [];
  }

  // The canvas covers the stage in device pixels, the picture where the game's raster and
  // scaler put it; the page does no scaling of its own.
  let place = [0, 0, 0, 0];
  function setFrame(width, height, x, y, w, h) {
    const ratio = window.devicePixelRatio || 1;
    if (drawer) {
      if (rects.length > 0) sendRects();
      drawer.postMessage({ width: Math.max(width, 1), height: Math.max(height, 1) });
    } else {
      canvas.width = Math.max(width, 1);
      canvas.height = Math.max(height, 1);
    }
    canvas.style.width = `${width / ratio}px`;
    canvas.style.height = `${height / ratio}px`;
    place = [x, y, w, h];
    frameImage = null;
  }

  function showFrame(pointer, width, height, x, y, w, h, glyph) {
    if (drawer) {
      const pixels = new Uint8ClampedArray(w * h * 4);
      for (let row = 0; row < h; row++) {
        const from = pointer + ((y + row) * width + x) * 4;
        pixels.set(HEAPU8.subarray(from, from + w * 4), row * w * 4);
      }
      if (rects.length === 0) queueMicrotask(sendRects);
      rects.push({ pixels, x, y, w, h });
    } else {
      // The pixels stay in the game's memory; the view is made again when memory grew.
      if (!frameImage || frameImage.data.buffer !== HEAPU8.buffer ||
          frameImage.pointer !== pointer || frameImage.width !== width) {
        const bytes = new Uint8ClampedArray(HEAPU8.buffer, pointer, width * height * 4);
        frameImage = new ImageData(bytes, width, height);
        frameImage.pointer = pointer;
      }
      context.putImageData(frameImage, 0, 0, x, y, w, h);
    }
    if (tracing) frames.push({ at: performance.now(), x, y, w, h });
    if (glyph && firstGlyphAt === null) {
      firstGlyphAt = performance.now();
      performance.mark('krv-first-glyph');
      Module.notice.loaded();
      // Opening the sound holds the main thread for milliseconds (far longer in a browser
      // that has not played sound yet), and the game sounds nothing before its first screen
      // has stood a while: the picture comes first.
      setTimeout(openAudio);
    }
  }

  // The space the stage gives the picture, in device pixels.
  let stageSize = null;
  function measureStage() {
    const ratio = window.devicePixelRatio || 1;
    const box = stage.getBoundingClientRect();
    return [Math.floor(box.width * ratio + 0.01), Math.floor(box.height * ratio + 0.01)];
  }
  function restage(size) {
    if (stageSize && size[0] === stageSize[0] && size[1] === stageSize[1]) return;
    stageSize = size;
    events.push({ type: 'size', width: size[0], height: size[1] });
    wake();
  }
  // The CSS size times the ratio: an emulated ratio (the browser's device emulation) leaves
  // the observer's device-pixel box at CSS pixels.
  new ResizeObserver(() => restage(measureStage())).observe(stage);
  window.addEventListener('resize', () => restage(measureStage()));
  // A zoom or another monitor changes the ratio, not the CSS size.
  function watchRatio() {
    const ratio = window.devicePixelRatio || 1;
    matchMedia(`(resolution: ${ratio}dppx)`).addEventListener('change', () => {
      stageSize = null;
      restage(measureStage());
      watchRatio();
    }, { once: true });
  }
  watchRatio();

  // The screenshot: the picture at one to one, as the window saves it.
  function savePicture() {
    if (!picture) return;
    const pointer = picture.pointer;
    const width = picture.width;
    const height = picture.height;
    const copy = new Uint8ClampedArray(HEAPU8.subarray(pointer, pointer + width * height * 4));
    const still = document.createElement('canvas');
    still.width = width;
    still.height = height;
    still.getContext('2d').putImageData(new ImageData(copy, width, height), 0, 0);
    still.toBlob((blob) => {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = Module.notice.pictureName(new Date());
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 1000);
    }, 'image/png');
  }

  // ---- Full screen ----

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else {
      document.documentElement.requestFullscreen().catch(() => {});
    }
  }
  // In full screen the browser takes Escape to leave it; where it can, the page keeps Escape
  // for the game (holding it still leaves full screen).
  document.addEventListener('fullscreenchange', () => {
    if (!navigator.keyboard || !navigator.keyboard.lock) return;
    if (document.fullscreenElement) {
      navigator.keyboard.lock(['Escape']).catch(() => {});
    } else {
      navigator.keyboard.unlock();
    }
  });

  // ---- The keyboard ----

  // `at`: when the press happened, for the benchmark's delays; traced, `seenAt` is when the
  // page's handler had it.
  const keyEvent = (key, code, modifiers, at) =>
    ({ type: 'key', key: key, code: code, modifiers: modifiers, at: at });
  function press(event) {
    if (tracing) event.seenAt = performance.now();
    events.push(event);
    wake();
  }

  window.addEventListener('keydown', (event) => {
    gesture();
    Module.notice.keyboardUsed();
    if (Module.notice.takesKey(event)) return;
    // The page's own keys, handled here: full screen needs the key's own event to be allowed.
    if (event.key === 'F11' || (event.altKey && event.key === 'Enter')) {
      event.preventDefault();
      if (!event.repeat) toggleFullscreen();
      return;
    }
    // The browser keeps its shortcuts with the Meta key, and F12; every other key belongs to
    // the game.
    if (event.metaKey || event.key === 'F12') return;
    event.preventDefault();
    const modifiers =
      (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0) |
      (event.getModifierState('NumLock') ? 8 : 0);
    press(keyEvent(event.key, event.code, modifiers, event.timeStamp));
  });
  const taken = [];
  function takeEvent() {
    if (events.length === 0) return null;
    const event = events.shift();
    if (tracing) {
      taken.push({ type: event.type, at: event.at, seenAt: event.seenAt,
        takenAt: performance.now() });
    }
    return event;
  }
  // The page takes the keyboard on load and on every click.
  canvas.focus();
  document.addEventListener('mousedown', () => {
    gesture();
    setTimeout(() => canvas.focus());
  });

  // ---- Touch ----

  // Each control types what its key would. Left and right are held like a pad's d-pad, so a
  // held thumb repeats the move only as fast as the game takes it.
  const kTouchPad = -1;
  const kPadLeft = 14;
  const kPadRight = 15;
  for (const button of document.querySelectorAll('#touch button')) {
    const key = button.dataset.key;
    const held = { a: kPadLeft, s: kPadRight }[button.dataset.hold];
    button.addEventListener('pointerdown', (event) => {
      event.preventDefault();
      gesture();
      if (Module.notice.restartIfEnded()) return;
      if (button.setPointerCapture) button.setPointerCapture(event.pointerId);
      button.classList.add('down');
      if (held !== undefined) {
        press({ type: 'button', pad: kTouchPad, button: held, down: true });
      } else {
        press(keyEvent(key, button.dataset.code, 0, event.timeStamp));
      }
    });
    const release = () => {
      if (!button.classList.contains('down')) return;
      button.classList.remove('down');
      if (held !== undefined) press({ type: 'button', pad: kTouchPad, button: held, down: false });
    };
    button.addEventListener('pointerup', release);
    button.addEventListener('pointercancel', release);
    button.addEventListener('contextmenu', (event) => event.preventDefault());
  }

  // ---- Game controllers ----

  // Read only while one is plugged in: nothing is polled otherwise.
  const pads = new Map();
  let padTimer = null;
  const kPadPoll = 8;
  function pollPads() {
    const seen = new Set();
    for (const pad of navigator.getGamepads ? navigator.getGamepads() : []) {
      if (!pad || !pad.connected) continue;
      seen.add(pad.index);
      let state = pads.get(pad.index);
      if (!state) {
        state = { buttons: [], x: 0 };
        pads.set(pad.index, state);
        Module.notice.padConnected(pad.id);
      }
      pad.buttons.forEach((b, i) => {
        const down = b.pressed;
        if (down === (state.buttons[i] === true)) return;
        state.buttons[i] = down;
        if (down) gesture();
        if (down && Module.notice.restartIfEnded()) return;
        press({ type: 'button', pad: pad.index, button: i, down: down });
      });
      // Two decimals: a resting stick's noise is no event.
      const x = Math.round((pad.axes.length > 0 ? pad.axes[0] : 0) * 100) / 100;
      if (x !== state.x) {
        state.x = x;
        press({ type: 'stick', pad: pad.index, x: x });
      }
    }
    for (const index of [...pads.keys()]) {
      if (seen.has(index)) continue;
      pads.delete(index);
      press({ type: 'gone', pad: index });
    }
    if (seen.size > 0 && padTimer === null) padTimer = setInterval(pollPads, kPadPoll);
    if (seen.size === 0 && padTimer !== null) {
      clearInterval(padTimer);
      padTimer = null;
      listenForPads();
    }
  }
  // The browser polls the pads for a page from the moment it listens for one, pad or none,
  // at a few per cent of a core. So the page listens only while a pad may come: for a while
  // after it is loaded, shown, focused, clicked or touched, or its last pad unplugged, and as
  // long as a pad is plugged in (a key does not count: it says the keyboard is in use, and
  // would keep the polling on throughout a game played from the keyboard).
  // Between such spells it glances for a moment now and then, so that a pad taken up in the
  // middle of a game is seen at a button press held or repeated over one glance, for a tenth
  // of what listening all the time costs.
  const kPadListening = 10000;
  const kPadGlanceEvery = 10000;
  const kPadGlance = 1000;
  let listening = false;
  let listenTimer = null;
  let glanceTimer = null;
  let stoppedOnce = false;
  function listenForPads() {
    listenFor(kPadListening);
  }
  function glance() {
    glanceTimer = null;
    if (document.hidden) return;
    listenFor(kPadGlance);
  }
  function listenFor(ms) {
    clearTimeout(glanceTimer);
    glanceTimer = null;
    clearTimeout(listenTimer);
    listenTimer = setTimeout(stopListening, ms);
    if (listening) return;
    listening = true;
    window.addEventListener('gamepadconnected', pollPads);
    window.addEventListener('gamepaddisconnected', pollPads);
    // One plugged in while the page did not listen.
    if (stoppedOnce) pollPads();
  }
  function stopListening() {
    clearTimeout(listenTimer);
    listenTimer = null;
    if (!listening || pads.size > 0) return;
    listening = false;
    stoppedOnce = true;
    // Taking away the last listener is what stops the browser's polling.
    window.removeEventListener('gamepadconnected', pollPads);
    window.removeEventListener('gamepaddisconnected', pollPads);
    glanceTimer = setTimeout(glance, kPadGlanceEvery);
  }
  window.addEventListener('focus', listenForPads);
  window.addEventListener('blur', stopListening);
  window.addEventListener('pointerdown', listenForPads, true);

  // ---- Sleeping ----

  function sleep(ms) {
    if (events.length > 0) return Promise.resolve();
    return new Promise((resolve) => {
      waking = () => {
        clearTimeout(sleepTimer);
        sleepTimer = null;
        waking = null;
        resolve();
      };
      // Hidden, game time does not pass: only an event or the page shown again wakes it.
      // The browser drops a timeout's fraction of a millisecond, which would wake the game
      // a moment before its deadline only to sleep again.
      if (hiddenAt === null) sleepTimer = setTimeout(waking, Math.ceil(ms));
    });
  }
  function wake() {
    if (waking) waking();
  }

  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      if (hiddenAt !== null) return;
      hiddenAt = performance.now();
      clearTimeout(sleepTimer);
      sleepTimer = null;
      holdAudio(true);
    } else {
      if (hiddenAt === null) return;
      held += performance.now() - hiddenAt;
      hiddenAt = null;
      holdAudio(false);
      listenForPads();
      // The game looks at the clock again and sleeps what is left of its wait.
      wake();
    }
  });

  // ---- Sound ----

  // Samples the audio thread holds before it plays: about 43 ms, twice the longest gap
  // between two deliveries.
  const kReserve = 2048;
  // Once the audio thread has played all it was given, the audio device is let go as soon as
  // the last samples have been heard (the device's own latency, and this beside it): a running
  // audio path costs Chromium several per cent of a core, silent or not. The next sound takes
  // it up again; taking it up (a few milliseconds) is hidden in the reserve the audio thread
  // waits for anyway, so the sound starts when it would have.
  const kHeardMargin = 100;
  // The device taken up by a gesture or by the page shown again, with nothing to play.
  const kQuietSpell = 500;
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
        this.played = [];
        this.received = 0;
        this.port.onmessage = (e) => {
          if (e.data.type === 'dump') {
            this.port.postMessage({ ranges: this.ranges, samples: this.traced,
              played: this.played });
            return;
          }
          this.queue.push(e.data.samples);
          this.buffered += e.data.samples.length;
          this.received += e.data.samples.length;
          if (this.tracing) {
            this.ranges.push([e.data.start, e.data.samples.length, currentTime]);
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
        if (this.tracing) this.played.push([currentTime, i]);
        if (this.buffered === 0) {
          this.playing = false;
          this.waited = 0;
          this.port.postMessage({ drained: this.received });
        }
        return true;
      }
    }
    registerProcessor('krv-samples', KrvSamples);`;

  let audio = null;
  let audioOpened = false;
  let node = null;
  let dropped = 0;
  let posted = 0;
  let gestured = false;
  // Once the audio has run, sound may take it up again without a gesture.
  let unlocked = false;
  let muted = false;
  let quietTimer = null;
  // Takes the audio thread's trace when it comes.
  let traced = null;
  const segments = [];
  // When samples went to the audio thread, and how many; when the audio device was taken up
  // and let go.
  const deliveries = [];
  const states = [];

  function openAudio() {
    if (audioOpened) return;
    audioOpened = true;
    try {
      audio = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
    } catch (e) {
      audio = null;
      return;
    }
    audio.addEventListener('statechange', () => {
      if (audio.state === 'running') unlocked = true;
      if (tracing) states.push([performance.now(), audio.state]);
    });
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
        node.port.onmessage = (e) => {
          if (e.data.drained === undefined) {
            if (traced) traced(e.data);
            traced = null;
          } else if (e.data.drained === posted) {
            // Nothing on its way: the audio thread is done.
            const latency = Math.max(audio.outputLatency || 0, audio.baseLatency || 0);
            quietSoon(latency * 1000 + kHeardMargin);
          }
        };
        // With sound allowed from the start, nothing needs a gesture.
        if (audio.state === 'running') {
          gesture();
          unlocked = true;
        }
      })
      .catch(() => {
        node = null;
      });
  }
  // Whether the audio device should run now.
  const wanted = () => gestured && !muted && hiddenAt === null;
  function gesture() {
    openAudio();
    if (!gestured) {
      gestured = true;
      Module.notice.soundAllowed();
    }
    // The first gesture takes up the audio device, as browsers want; it is let go again once
    // all is quiet. Later keys leave it alone: only sound takes it up.
    if (unlocked || !wanted() || !audio) return;
    if (audio.state === 'suspended') audio.resume();
    quietSoon(kQuietSpell);
  }
  function quietSoon(ms) {
    clearTimeout(quietTimer);
    quietTimer = setTimeout(() => {
      quietTimer = null;
      if (!audio || audio.state !== 'running') return;
      const sent = posted;
      // Sound that came while the device was being let go takes it up again.
      audio.suspend().then(() => {
        if (posted !== sent && wanted()) audio.resume();
      });
    }, ms);
  }
  // Hidden: the audio thread stops where it is, with what it holds, and goes on from there.
  function holdAudio(hold) {
    if (!audio) return;
    if (hold) {
      clearTimeout(quietTimer);
      quietTimer = null;
      if (audio.state === 'running') audio.suspend();
    } else if (wanted()) {
      audio.resume();
      quietSoon(kQuietSpell);
    }
  }
  function setMuted(value) {
    muted = value;
    if (!audio) return;
    if (muted) {
      if (audio.state === 'running') audio.suspend();
    } else if (wanted()) {
      audio.resume();
      quietSoon(kQuietSpell);
    }
  }

  function pushSamples(pointer, count, start) {
    if (!node || !wanted()) {
      dropped += count;
      return;
    }
    if (audio.state === 'suspended') audio.resume();
    // Let go once these have been played and heard.
    clearTimeout(quietTimer);
    quietTimer = null;
    const samples = new Float32Array(count);
    const source = HEAP16.subarray(pointer >> 1, (pointer >> 1) + count);
    for (let i = 0; i < count; i++) samples[i] = source[i] / 32768;
    node.port.postMessage({ start, samples }, [samples.buffer]);
    posted += count;
    if (tracing) deliveries.push([performance.now(), count]);
  }

  function traceSegment(frequency, ticks, start, startsEntry, idle) {
    if (tracing) segments.push({ frequency, ticks, start, startsEntry, idle });
  }

  // What the browser test reads back.
  function audioTrace() {
    return new Promise((resolve) => {
      if (!node) {
        resolve({ ranges: [], samples: [], played: [], segments, posted, dropped, deliveries,
          states });
        return;
      }
      traced = (data) => resolve(Object.assign({ segments, posted, dropped, deliveries, states },
        data));
      node.port.postMessage({ type: 'dump' });
    });
  }

  // ---- The end of the game ----

  function gameEnded() {
    return new Promise((resolve) => Module.notice.ended(resolve));
  }

  stageSize = measureStage();
  listenForPads();
  return {
    setPicture, setFrame, showFrame, stageSize: () => stageSize, takeEvent, sleep, now,
    heldFor, pushSamples, traceSegment, audioTrace, gameEnded, savePicture, setMuted,
    toggleFullscreen,
    squarePixels: () => params.has('square'),
    firstGlyphAt: () => firstGlyphAt,
    audioState: () => (audio ? audio.state : 'none'),
    frames: () => frames,
    // Where the picture is in the canvas, in device pixels.
    picturePlace: () => place,
    taken: () => taken,
    audioTime: () => (audio ? audio.currentTime : 0),
  };
})();
