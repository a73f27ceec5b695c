"""Renders one FLAC instrument through the native plug-in file and through the Windows one
(under wine), each with its own build of plinth-render, and finds the two renders alike:
the same length, a correlation of at least 0.9999 on each channel, and sound in both.
It reports whether they are bit-identical.

Usage: compare_renders.py <native plinth-render> <plinth-render.exe> <instrument.sfz> <out dir>
                          <emulator command...>
Exits 77 (skipped) when the instrument or the native build is absent.
"""
import math
import os
import struct
import subprocess
import sys

NATIVE, WINDOWS, INSTRUMENT, OUT = sys.argv[1:5]
EMULATOR = sys.argv[5:]
# Both keys of the instrument, soft to hard, overlapping hits.
NOTES = "a4:0:0.4:100,a#4:0.5:0.4:60,a4:1:0.3:127,a#4:1.2:0.5:90,a4:1.6:0.3:30"
SKIP = 77


def read_float_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    pos, fmt, pcm = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif cid == b"data":
            pcm = body
        pos += 8 + size + (size & 1)
    tag, channels, _, _, _, bits = fmt
    assert (tag, bits) in ((3, 32), (0xFFFE, 32)), "float 32 expected: %s" % (fmt,)
    values = struct.unpack("<%df" % (len(pcm) // 4), pcm)
    return [values[c::channels] for c in range(channels)]


def correlation(a, b):
    dot = sum(x * y for x, y in zip(a, b))
    na = math.sqrt(sum(x * x for x in a))
    nb = math.sqrt(sum(y * y for y in b))
    return dot / (na * nb) if na and nb else 0.0


def main():
    if not os.path.isfile(INSTRUMENT):
        print("skipped: no instrument at %s" % INSTRUMENT)
        return SKIP
    if not os.access(NATIVE, os.X_OK):
        print("skipped: no native build's plinth-render at %s (scripts/run-tests.sh builds it first)" % NATIVE)
        return SKIP
    os.makedirs(OUT, exist_ok=True)
    native_wav = os.path.join(OUT, "native.wav")
    windows_wav = os.path.join(OUT, "windows.wav")
    for path in (native_wav, windows_wav):
        if os.path.exists(path):
            os.remove(path)
    subprocess.run([NATIVE, INSTRUMENT, "--notes", NOTES, "--out", native_wav], check=True)
    # The Windows tool sees the host's files through wine's drive Z:.
    subprocess.run(EMULATOR + [WINDOWS, "Z:" + os.path.abspath(INSTRUMENT), "--notes", NOTES,
                               "--out", "Z:" + os.path.abspath(windows_wav)], check=True)
    native, windows = read_float_wav(native_wav), read_float_wav(windows_wav)
    failures = []
    if len(native) != len(windows) or len(native[0]) != len(windows[0]):
        failures.append("shapes differ: %d x %d native, %d x %d Windows"
                        % (len(native), len(native[0]), len(windows), len(windows[0])))
    else:
        for c, (a, b) in enumerate(zip(native, windows)):
            r = correlation(a, b)
            peak = max(abs(x) for x in a)
            worst = max(abs(x - y) for x, y in zip(a, b))
            print("channel %d: correlation %.7f, peak %.4f, largest difference %.3g" % (c, r, peak, worst))
            if peak < 1e-4:
                failures.append("channel %d is silent" % c)
            if r < 0.9999:
                failures.append("channel %d correlates %.7f" % (c, r))
        print("bit-identical" if native == windows else "not bit-identical")
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
