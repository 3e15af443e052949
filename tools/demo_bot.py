#!/usr/bin/env python3
"""Plays krv in tmux and records the run as a demo, for tests/demos.

Usage: demo_bot.py KRV DEMO DIFFICULTY [--story] [--lose] [--tour]

DIFFICULTY is f, n or d. The bot lines up under the enemy (which it reads off the screen,
the invisible last ship included: tmux shows its letter whatever its colour) and fires.
--story reads the intro story, --lose never fires (and stays under the enemy), --tour visits the instructions and the
difficulty menu first. It types ahead: menu keys go in while the menu is still drawn, and
a key cuts the level-up pauses short.
"""
import subprocess
import sys
import time
import os

krv, demo, difficulty = sys.argv[1], sys.argv[2], sys.argv[3]
story = "--story" in sys.argv
lose = "--lose" in sys.argv
tour = "--tour" in sys.argv
sock = "krvbot%d" % os.getpid()


def tmux(*args):
    return subprocess.run(["tmux", "-L", sock, *args], capture_output=True, text=True).stdout


def screen():
    rows = tmux("capture-pane", "-p", "-t", "bot").split("\n")
    rows += [""] * 25
    return [r.ljust(80) for r in rows[:25]]


def send(key):
    tmux("send-keys", "-t", "bot", "-l", key)


tmux("new-session", "-d", "-s", "bot", "-x", "80", "-y", "25",
     "%s --mute --record %s; echo rc=$? > %s.rc; sleep 1" % (krv, demo, demo))
start = time.time()
phase = "tour" if tour else "difficulty"
chosen = False
started = False
sent_at = 0.0
last_px = None
target = 40
in_play = False
while time.time() - start < 1800:
    if not tmux("list-sessions"):
        break
    s = screen()
    text = "\n".join(s)
    now = time.time()
    if "Saltar intro? (S/N)" in text and now - sent_at > 0.5:
        send("n" if story else "s")
        started = True
        sent_at = now
    elif "(S)alir" in text and "ZEM SOFTWARE 2006" in text and now - sent_at > 8.0:
        if phase == "tour":
            send("i")
            phase = "instructions"
        elif not chosen:
            send("d")
        elif not started:
            send("j")
        elif phase == "done":
            send("s")
            phase = "leaving"
        sent_at = now
    elif phase == "instructions" and "Izquierda: a" in text and now - sent_at > 2.0:
        send("x")
        phase = "difficulty"
        sent_at = now
    elif "(F)acil" in text and "(N)ormal" in text and now - sent_at > 0.3:
        send(difficulty)
        chosen = True
        sent_at = now
    elif "Perdiste!" in text or "!GANASTE!" in text:
        phase = "done"
    elif "Nave enemiga DERROTADA!!" in text and now - sent_at > 1.5:
        send("k")  # cuts the level-up pause short; the key stays for the first frame
        sent_at = now
        in_play = False
    elif s[0][69:73] == "Nvl:":
        started = True
        if not in_play:
            # Every level, and every life, starts with the enemy in column 45.
            target = 44
            in_play = True
        ex = s[0][:69].find("X")
        px = s[22].find("W")
        if ex < 0 and px >= 0:
            # The last ship is blank on the screen: its shots, a column of dots down from
            # row 2, give it away.
            for c in range(80):
                if c != px and sum(s[r][c] == "." for r in range(1, 21)) >= 15:
                    target = c
            ex = target
        else:
            target = ex
        if ex < 0 or px < 0:
            time.sleep(0.005)
            continue
        near = abs(px - ex) <= (0 if lose else 1)
        if not near and px == last_px and now - sent_at < 0.25 and sent_at > 0:
            time.sleep(0.005)
            continue
        # The enemy moves before the key is read, one column or none, each a third of the
        # time: beside it a shot hits as often as under it.
        if near and not lose:
            # A shot every frame: near the enemy, the bot's shots hit far more often than the
            # enemy's, which come on one frame in ten.
            send("k")
            # One shot a frame, and no more: shots piled up in the type-ahead buffer would
            # hold the ship still when the enemy is seen elsewhere. The shot's column takes
            # the ship's cell while it is drawn.
            until = time.time() + 0.6
            while time.time() < until and screen()[22].find("W") >= 0:
                time.sleep(0.005)
        elif px < ex:
            send("s")
        elif px > ex:
            send("a")
        last_px = px
        sent_at = time.time()
    else:
        in_play = False
    time.sleep(0.01)
tmux("kill-server")
print(open(demo + ".rc").read().strip() if os.path.exists(demo + ".rc") else "no status")
