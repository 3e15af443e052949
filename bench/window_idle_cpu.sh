#!/bin/sh
# CPU and pictures drawn by `krv --window` idling at the main menu, on an X server of its
# own. Usage: bench/window_idle_cpu.sh [path/to/krv] [seconds]; the frames are counted from
# the window's trace (KRV_WINDOW_TRACE).
set -eu
krv=${1:-build-bench/krv}
seconds=${2:-10}
dir=$(mktemp -d)
display=:$((60 + $$ % 200))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $game $xvfb 2>/dev/null; rm -rf "$dir"' EXIT
sleep 1
DISPLAY=$display KRV_WINDOW_TRACE=1 "$krv" --window --mute 2>"$dir/trace" &
game=$!
sleep 9  # the menu is drawn and its tune played
hz=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$game/stat"; }
frames() { grep -c '^krv-window frame' "$dir/trace" || true; }
c0=$(cpu); f0=$(frames)
sleep "$seconds"
c1=$(cpu); f1=$(frames)
echo "cpu: $(echo "scale=2; ($c1 - $c0) * 100 / $hz / $seconds" | bc)% of a core"
echo "pictures: $(echo "scale=2; ($f1 - $f0) / $seconds" | bc) per second"
