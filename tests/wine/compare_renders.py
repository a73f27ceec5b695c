"""Renders instruments through the native plug-in file and through the Windows one (under
wine), each with its own build of plinth-render, and finds each pair of renders alike: the
same length, a correlation of at least 0.9999 on each channel, and sound in both; where both
builds' decoders are exact (FLAC, AIFF) the renders are bit-identical. The instruments: the
given FLAC one, and an Ogg Vorbis and an AIFF one whose samples libsndfile writes here (the
native build reads them with libsndfile, the Windows build with its own readers).

Usage: compare_renders.py <native plinth-render> <plinth-render.exe> <instrument.sfz> <out dir>
                          <emulator command...>
Exits 77 (skipped) when the native build is absent or there is nothing to render.
"""
import ctypes
import ctypes.util
import math
import os
import struct
import subprocess
import sys

NATIVE, WINDOWS, INSTRUMENT, OUT = sys.argv[1:5]
EMULATOR = sys.argv[5:]
# Both keys of the FLAC instrument, soft to hard, overlapping hits.
NOTES = "a4:0:0.4:100,a#4:0.5:0.4:60,a4:1:0.3:127,a#4:1.2:0.5:90,a4:1.6:0.3:30"
# The generated instruments: the root key, a fifth above and an octave below, overlapping.
TONE_NOTES = "c4:0:0.6:100,g4:0.3:0.5:70,c3:0.7:0.6:127"
SKIP = 77


def write_with_libsndfile(path, fmt, rate, frames):
    """Writes a decaying stereo chord with libsndfile; False when there is no libsndfile."""
    name = ctypes.util.find_library("sndfile")
    if not name:
        return False
    lib = ctypes.CDLL(name)

    class Info(ctypes.Structure):
        _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                    ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]

    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(Info)]
    lib.sf_writef_float.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.c_int64]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    info = Info(0, rate, 2, fmt, 0, 0)
    handle = lib.sf_open(path.encode(), 0x20, ctypes.byref(info))  # SFM_WRITE
    if not handle:
        return False
    data = (ctypes.c_float * (2 * frames))()
    for i in range(frames):
        t = i / rate
        env = math.exp(-2.0 * t)
        data[2 * i] = 0.4 * env * math.sin(2 * math.pi * 261.63 * t) + 0.1 * env * math.sin(2 * math.pi * 523.25 * t)
        data[2 * i + 1] = 0.3 * env * math.sin(2 * math.pi * 392.0 * t + 0.5)
    lib.sf_writef_float(handle, data, frames)
    lib.sf_close(handle)
    return True


def generated_instruments(out):
    """(label, sfz, exact) of an Ogg Vorbis and an AIFF instrument; none without libsndfile."""
    made = []
    for label, sample, fmt, exact in (("Ogg Vorbis", "chord.ogg", 0x200000 | 0x0060, False),
                                      ("AIFF 24-bit", "chord.aif", 0x020000 | 0x0003, True)):
        if write_with_libsndfile(os.path.join(out, sample), fmt, 44100, 44100):
            sfz = os.path.join(out, sample + ".sfz")
            with open(sfz, "w") as f:
                f.write("<region> sample=%s pitch_keycenter=60 ampeg_release=0.2\n" % sample)
            made.append((label, sfz, exact))
    return made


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


def render_both(label, instrument, notes, exact, out):
    """Renders on both builds and answers the failures found."""
    base = os.path.join(out, os.path.basename(instrument).replace(" ", "_"))
    native_wav, windows_wav = base + ".native.wav", base + ".windows.wav"
    for path in (native_wav, windows_wav):
        if os.path.exists(path):
            os.remove(path)
    subprocess.run([NATIVE, instrument, "--notes", notes, "--out", native_wav], check=True)
    # The Windows tool sees the host's files through wine's drive Z:.
    subprocess.run(EMULATOR + [WINDOWS, "Z:" + os.path.abspath(instrument), "--notes", notes,
                               "--out", "Z:" + os.path.abspath(windows_wav)], check=True)
    native, windows = read_float_wav(native_wav), read_float_wav(windows_wav)
    print("%s (%s):" % (label, instrument))
    if len(native) != len(windows) or len(native[0]) != len(windows[0]):
        return ["%s: shapes differ: %d x %d native, %d x %d Windows"
                % (label, len(native), len(native[0]), len(windows), len(windows[0]))]
    failures = []
    for c, (a, b) in enumerate(zip(native, windows)):
        r = correlation(a, b)
        peak = max(abs(x) for x in a)
        worst = max(abs(x - y) for x, y in zip(a, b))
        print("  channel %d: correlation %.7f, peak %.4f, largest difference %.3g" % (c, r, peak, worst))
        if peak < 1e-4:
            failures.append("%s: channel %d is silent" % (label, c))
        if r < 0.9999:
            failures.append("%s: channel %d correlates %.7f" % (label, c, r))
    identical = native == windows
    print("  bit-identical" if identical else "  not bit-identical")
    if exact and not identical:
        failures.append("%s: both decoders are exact, yet the renders differ" % label)
    return failures


def main():
    if not os.access(NATIVE, os.X_OK):
        print("skipped: no native build's plinth-render at %s (scripts/run-tests.sh builds it first)" % NATIVE)
        return SKIP
    os.makedirs(OUT, exist_ok=True)
    jobs = [(label, sfz, TONE_NOTES, exact) for label, sfz, exact in generated_instruments(OUT)]
    if os.path.isfile(INSTRUMENT):
        jobs.insert(0, ("FLAC", INSTRUMENT, NOTES, True))
    else:
        print("no FLAC instrument at %s" % INSTRUMENT)
    if not jobs:
        print("skipped: nothing to render")
        return SKIP
    failures = []
    for label, sfz, notes, exact in jobs:
        failures += render_both(label, sfz, notes, exact, OUT)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
