#!/usr/bin/env python3
"""Plays krv in tmux and records the run as a demo, for tests/demos.

Usage: demo_bot.py KRV DEMO DIFFICULTY [--story] [--lose] [--tour]

DIFFICULTY is f, n or d. The bot lines up under the enemy, which it reads off the screen, and
fires. The last ship is blank on the screen (black on black); the bot finds it by its shots,
remembers where it was last seen and fires from there once a frame until the next shot shows
it elsewhere.
--story reads the intro story, --lose never fires (and stays under the enemy), --tour visits the instructions and the
difficulty menu first. It types ahead: menu keys go in while the menu is still drawn, and
a key cuts the level-up pauses short, all but the first.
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
shot_sent = 0.0
levelups = 0
on_levelup = False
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
    elif "Nave enemiga DERROTADA!!" in text:
        if not on_levelup:
            levelups += 1
            on_levelup = True
        in_play = False
        # The first pause runs to its end (so that a demo holds its length); a key cuts the
        # others short, and stays for the first frame of the next level.
        if levelups > 1 and now - sent_at > 1.5:
            send("k")
            sent_at = now
    elif s[0][69:73] == "Nvl:" or s[1][69:74] == "vida:" or s[2][69:75] == "Puntos":
        # (A shot or the enemy may cover one column of the status lines, never all three.)
        started = True
        on_levelup = False
        if not in_play:
            # Every level, and every life, starts with the enemy in column 45.
            target = 44
            in_play = True
            shot_sent = 0.0
        px = s[22].find("W")
        ex = s[0].find("X")
        invisible = ex < 0
        if ex >= 0:
            target = ex
        else:
            # The last ship is blank on the screen. Its shots give it away: a column of dots
            # from row 1 (which the player's never reaches) down to row 23. The enemy does not
            # move again before the next frame reads the key, so that column is where it is.
            for c in range(80):
                if c != px and s[0][c] == "." and sum(s[r][c] == "." for r in range(23)) >= 21:
                    target = c
            ex = target
        if px < 0:
            # The ship is hidden by its own shot, or between a move and the next frame.
            shot_sent = 0.0
            time.sleep(0.005)
            continue
        near = abs(px - ex) <= (0 if lose or invisible else 1)
        if not near and px == last_px and now - sent_at < 0.25 and sent_at > 0:
            time.sleep(0.005)
            continue
        # The enemy seen moves before the key is read, one column or none, each a third of
        # the time: beside it a shot hits as often as under it.
        if near and not lose:
            # One shot a frame, and no more: shots piled up in the type-ahead buffer would hold
            # the ship still when the enemy is seen elsewhere. A shot waits for a tune still
            # playing (the final ship's plays for some seconds), so a shot not yet drawn is
            # typed again only after a while.
            if shot_sent and now - shot_sent < 3.0:
                time.sleep(0.005)
                continue
            send("k")
            shot_sent = now
            # The shot's column takes the ship's cell while it is drawn.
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
