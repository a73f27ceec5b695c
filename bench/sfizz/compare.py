#!/usr/bin/env python3
"""Our engine against an installed sfizz through the same plug-in path.

plinth-render plays each case through two plug-in files, ours and one built on sfizz, in
turn (ours, sfizz, ours, sfizz, ...); each run's CPU time (user + system, of the render
process and its threads) is the operating system's account of the finished child. Printed:
the median CPU time of each and the median of the pair-by-pair ratios ours / sfizz. Quote
ratios of one run only; absolute times depend on the machine and its load.

Cases: the ganjo load alone (one short note), ganjo on a long song (about 100 s), and 64
held voices of a looped stereo sample (about 20 s).

  compare.py --render build-bench/bin/plinth-render --ours build-bench/bin/plinth.so \\
             --sfizz build-bench-sfizz/bin/plinth.so [--runs 5] [--cases load,song,voices]
"""
import argparse
import math
import os
import resource
import statistics
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 48000


def smf(events):
    """A format-0 MIDI file of (seconds, status, data...) at 960 ticks a second."""
    track, last = b"", 0
    for t, *message in sorted(events, key=lambda e: e[0]):
        tick = round(t * 960)
        delta, out = tick - last, [tick - last & 0x7F]
        delta >>= 7
        while delta:
            out.append(0x80 | delta & 0x7F)
            delta >>= 7
        track += bytes(reversed(out)) + bytes(message)
        last = tick
    track += b"\x00\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track


def long_song(seconds=100.0):
    """Notes over ganjo's range, two or three at a time, velocities cycling."""
    events, t, i = [], 0.05, 0
    while t < seconds:
        for voice in range(1 + i % 3):
            key = 45 + (i * 7 + voice * 4) % 36
            velocity = 40 + (i * 29 + voice * 13) % 88
            events += [(t, 0x90, key, velocity), (t + 0.35, 0x80, key, 0)]
        t += 0.2
        i += 1
    return events


def held_voices(count=64, seconds=20.0):
    """`count` notes on distinct keys, all held for `seconds`."""
    keys = [30 + k for k in range(count)]
    return [(0.01, 0x90, k, 100) for k in keys] + [(seconds, 0x80, k, 0) for k in keys]


def write_assets(folder):
    """The MIDI files and a looped stereo instrument in `folder`; answers their paths."""
    paths = {}
    for name, events in {"short": [(0.0, 0x90, 60, 100), (0.01, 0x80, 60, 0)],
                         "song": long_song(), "held": held_voices()}.items():
        paths[name] = os.path.join(folder, name + ".mid")
        with open(paths[name], "wb") as f:
            f.write(smf(events))
    # One second of two detuned partials per channel, 16-bit, looped whole by the SFZ file.
    frames = bytearray()
    for i in range(RATE):
        left = 0.3 * math.sin(2 * math.pi * 220 * i / RATE) + 0.1 * math.sin(2 * math.pi * 661 * i / RATE)
        right = 0.3 * math.sin(2 * math.pi * 222 * i / RATE) + 0.1 * math.sin(2 * math.pi * 659 * i / RATE)
        frames += struct.pack("<hh", int(left * 32767), int(right * 32767))
    with wave.open(os.path.join(folder, "loop.wav"), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))
    paths["looped"] = os.path.join(folder, "looped.sfz")
    with open(paths["looped"], "w") as f:
        f.write("<region> sample=loop.wav pitch_keycenter=60 loop_mode=loop_continuous "
                f"loop_start=0 loop_end={RATE - 1} ampeg_release=0.1\n")
    return paths


def cpu_seconds(command):
    """CPU time of one finished child running `command`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        sys.exit("failed: " + " ".join(command) + "\n" + result.stdout.decode(errors="replace"))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--render", required=True, help="plinth-render")
    parser.add_argument("--ours", required=True, help="plug-in file on our engine")
    parser.add_argument("--sfizz", required=True, help="plug-in file on sfizz")
    parser.add_argument("--ganjo", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                        "../../../shared/testdata/ganjo/ganjo.sfz"))
    parser.add_argument("--runs", type=int, default=5, help="paired runs per case (default 5)")
    parser.add_argument("--cases", default="load,song,voices")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="plinth-bench-sfizz-") as folder:
        assets = write_assets(folder)
        ganjo = os.path.normpath(args.ganjo)
        cases = {
            "load": ("ganjo, load only", ganjo, assets["short"], ["--tail", "0"]),
            "song": ("ganjo, 100 s song", ganjo, assets["song"], []),
            "voices": ("64 held voices of a looped stereo sample, 20 s", assets["looped"], assets["held"], []),
        }
        print(f"{'work (48 kHz, blocks of 256)':<50} {'ours':>8} {'sfizz':>8} {'ratio':>7}")
        for key in args.cases.split(","):
            title, instrument, song, extra = cases[key]
            if not os.path.exists(instrument):
                print(f"{title:<50} skipped: {instrument} is not there")
                continue
            out = os.path.join(folder, "out.wav")
            def command(plugin):
                return [args.render, instrument, "--midi", song, "--out", out, "--plugin", plugin,
                        "--rate", str(RATE), "--block", "256"] + extra
            cpu_seconds(command(args.ours))  # warm the file cache
            ours, theirs = [], []
            for _ in range(args.runs):
                ours.append(cpu_seconds(command(args.ours)))
                theirs.append(cpu_seconds(command(args.sfizz)))
            ratio = statistics.median(a / b for a, b in zip(ours, theirs))
            print(f"{title:<50} {statistics.median(ours):7.3f}s {statistics.median(theirs):7.3f}s {ratio:6.2f}x")


if __name__ == "__main__":
    main()
