#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz corpora (fuzz/corpus/<target>/seed-*).
Inputs that found bugs are added next to them by hand, named after the bug."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(here, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'seed-' + name), 'wb') as f:
        f.write(data)


def chunk(cid, body):
    pad = b'\0' if len(body) % 2 else b''
    return cid + struct.pack('<I', len(body)) + body + pad


def wav(fmt_tag=1, channels=1, rate=48000, bits=16, frames=8, data=None, extra=b'', riff_size=None,
        data_size=None, ext=False):
    block = channels * bits // 8
    fmt = struct.pack('<HHIIHH', 0xFFFE if ext else fmt_tag, channels, rate, rate * block, block, bits)
    if ext:
        guid = struct.pack('<H', fmt_tag) + b'\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'
        fmt += struct.pack('<HHI', 22, bits, 3) + guid
    if data is None:
        data = bytes((i * 37) & 0xFF for i in range(frames * block))
    body = chunk(b'fmt ', fmt) + extra
    dchunk = b'data' + struct.pack('<I', len(data) if data_size is None else data_size) + data
    body += dchunk
    size = 4 + len(body) if riff_size is None else riff_size
    return b'RIFF' + struct.pack('<I', size) + b'WAVE' + body


def smpl(root=60, start=1, end=6):
    head = struct.pack('<9I', 0, 0, 20833, root, 0, 0, 0, 1, 0)
    loop = struct.pack('<6I', 0, 0, start, end, 0, 0)
    return chunk(b'smpl', head + loop)


# Wide-string conversions: a mode byte (0: 32-bit units, 1: 16-bit units), then the units.
def u32(*us):
    return b'\x00' + b''.join(struct.pack('<I', u) for u in us)


def u16(*us):
    return b'\x01' + b''.join(struct.pack('<H', u) for u in us)


for name, data in {
    'empty': b'\x00',
    'ascii': u32(*map(ord, '/tmp/Piano C4.sfz')),
    'bmp': u32(0xE9, 0x20AC, 0xFFFF, 0x7FF, 0x800),
    'astral': u32(0x1F600, 0xD83D, 0xDE00),
    'surrogates32': u32(0xD800, 0x41, 0xDC41, 0xD800, 0xD801, 0xDC00, 0xD800),
    'beyond': u32(0x110000, 0x200000, 0xFFFFFFFF, 0),
    'pairs16': u16(0xD800, 0xDC00, 0xDBFF, 0xDFFF, 0xD83D, 0xDE00),
    'lone16': u16(0xD800, 0x41, 0xDC00, 0xD800, 0xE000, 0xD800),
    'odd-tail': u32(0x41) + b'\x42\x43',
}.items():
    put('unicode', name, data)

# Sample reader: the bytes of a sample file.
import base64
wavs = {
    'pcm16': wav(),
    'pcm8-stereo': wav(channels=2, bits=8),
    'pcm24': wav(bits=24),
    'pcm32': wav(bits=32),
    'float32': wav(fmt_tag=3, bits=32, data=struct.pack('<8f', 0, .5, -.5, 1, -1, 1e30, -1e-30, 0)),
    'float64': wav(fmt_tag=3, bits=64, frames=2, data=struct.pack('<2d', .25, -.25)),
    'extensible': wav(ext=True, channels=4),
    'smpl-loop': wav(extra=smpl()),
    'smpl-loop-beyond': wav(extra=smpl(root=200, start=5, end=0xFFFFFFF0)),
    'zero-frames': wav(frames=0),
    'lying-data-size': wav(data_size=0x7FFFFFFF),
    'lying-riff-size': wav(riff_size=8),
    'truncated-fmt': wav()[:30],
    'zero-channels': wav(channels=0),
    'zero-rate': wav(rate=0),
    'odd-bits': wav(bits=12),
}
for name, data in wavs.items():
    put('sample_reader', name, data)

# SFZ loader: main.sfz, then "@@inc" and inc.sfz, then "@@wav" and the bytes of s.wav.
sfz = {
    'basic': b'<region> sample=s.wav lokey=0 hikey=127 pitch_keycenter=60\n',
    'include-define': b'<control>\n#define $KEY 60\n#include "inc.sfz"\n<region> sample=s.wav key=$KEY\n'
                      b'\n@@inc\n<group> ampeg_release=0.2 <region> sample=s.wav lokey=$KEY hikey=72\n',
    'self-include': b'#include "main.sfz"\n<region> sample=s.wav\n',
    'mutual-include': b'#include "inc.sfz"\n<region> sample=s.wav\n\n@@inc\n#include "main.sfz"\n',
    'missing-sample': b'<region> sample=nothere.wav\n<region> sample=s.wav key=60\n',
    'absurd-values': b'<region> sample=s.wav lokey=-5 hikey=-1\n<region> sample=s.wav lokey=200 hikey=100\n'
                     b'<region> sample=s.wav loop_mode=loop_continuous loop_start=4000000000 loop_end=-3\n'
                     b'<region> sample=s.wav tune=1e38 transpose=-1e38 volume=nan pan=inf cutoff=-1e30\n'
                     b'<region> sample=s.wav offset=99999999999 end=-1 pitch_keycenter=1000 amp_veltrack=1e9\n',
    'generators': b'<global> ampeg_attack=0 <region> sample=*sine <region> sample=*noise key=0 '
                  b'<region> sample=*saw fil_type=hpf_2p cutoff=20000 resonance=40\n',
    'comments': b'/* block */ <region> // line\n sample=s.wav /* unterminated\n',
    'lying-wav': b'<region> sample=s.wav loop_mode=loop_continuous\n@@wav\n' + wav(data_size=0x7FFFFFFF, extra=smpl(start=3, end=0x7FFFFFFF)),
    'zero-frame-wav': b'<region> sample=s.wav\n@@wav\n' + wav(frames=0),
    'embedded-sample': b'<sample> name=e.wav base64data=' + base64.b64encode(wavs['pcm16']) + b'\n<region> sample=e.wav\n',
    'long-name': b'<region> sample=' + b'x' * 3000 + b'.wav\n<region> sample=s.wav\n',
    # Each define doubles the last; the budget for substitution stops the growth.
    'define-doubling': b'#define $d0 0123456789abcdef\n'
                       + b''.join(b'#define $d%d $d%d$d%d\n' % (k, k - 1, k - 1) for k in range(1, 18))
                       + b'<region> sample=*sine' + b''.join(b' label_%d=$d17' % k for k in range(8)) + b'\n',
    # The last byte's low two bits choose the oversampling factor: '!' 2, '"' 4, '#' 8.
    'sinc-2': b'<region> sample=s.wav loop_mode=loop_continuous lokey=0 hikey=127\n//!',
    'sinc-8': b'<region> sample=s.wav offset=60 lokey=0 hikey=127\n<region> sample=*saw key=60\n//#',
}
for name, data in sfz.items():
    put('sfz_parser', name, data)

# Plug-in: set-up bytes, then blocks (see FuzzPlugin.cpp for the decoding).
NAMES = ['good.sfz', 'mixed.sfz', 'bad.sfz', 'self.sfz', 'gen.sfz', 'empty.sfz', 'missing.sfz', '', 'rich.sfz',
         'own.sfz']


def setup(flags=0, block_pick=0, sdk_pick=3, buffer_pick=0):
    return bytes([flags, block_pick, sdk_pick, 0, 0, buffer_pick])


def ev_midi(offset, *msg, pin=0, external=False):
    if external:
        return bytes([offset, 0, pin + 1, 1 | (len(msg) << 3)]) + bytes(msg)
    return bytes([offset, 0, pin + 1, len(msg) << 3]) + bytes(msg).ljust(8, b'\0')


def ev_int(offset, pin, value, size=4):
    return bytes([offset, 8, pin + 1, size << 3]) + struct.pack('<i', value)[:size].ljust(8, b'\0')


def ev_name(offset, name, pin=1):
    return bytes([offset, 8, pin + 1, 0x81, NAMES.index(name)])


def ev_lie(offset, type_byte, pin, data, lie_pick):
    return bytes([offset, type_byte, pin + 1, 1 | 6 | (len(data) << 3)]) + bytes(data) + bytes([lie_pick])


def ev_graph(offset):
    return bytes([offset, 13, 0, 0]) + b'\0' * 8


def ev_streaming(offset, pin, start=True):
    return bytes([offset, 12, pin + 1, 0]) + b'\0' * 8 + bytes([0 if start else 1])


def block(events, count=None, kind=0):
    c = 0x8000 if count is None else count
    return bytes([kind]) + struct.pack('<H', c) + bytes([len(events)]) + b''.join(events)


play = [block([ev_graph(0), ev_name(0, 'good.sfz'), ev_int(0, 2, 16), ev_midi(10, 0x90, 60, 100)]),
        block([ev_midi(0, 0xB0, 7, 127), ev_midi(3, 0xE0, 0, 96), ev_midi(5, 0xD0, 50)]),
        block([ev_midi(7, 0x80, 60, 0), ev_midi(8, 0x90, 64, 0)]),
        block([])]
put('plugin', 'play', setup() + b''.join(play))
put('plugin', 'mixed-instrument', setup(block_pick=1) + b''.join(
    [block([ev_name(0, 'mixed.sfz'), ev_midi(1, 0x91, 61, 90), ev_midi(2, 0x92, 60, 90)]), block([])]))
put('plugin', 'bad-files', setup() + b''.join(
    [block([ev_name(0, n), ev_midi(0, 0x90, 60, 100)]) for n in ['bad.sfz', 'self.sfz', 'empty.sfz', 'missing.sfz', '', 'gen.sfz']]))
put('plugin', 'short-midi', setup() + b''.join(
    [block([ev_name(0, 'gen.sfz')]), block([ev_midi(1, 0x90, external=True), ev_midi(2, 0xE0, 1, external=True),
                                            ev_midi(3, 0xB0, external=True), ev_midi(4, external=True)])]))
put('plugin', 'lying-sizes', setup() + b''.join(
    [block([ev_lie(0, 8, 1, b'a\0\0\0', 7), ev_lie(0, 8, 2, b'\x40\0\0\0', 6), ev_lie(1, 0, 0, b'\x90\x3c', 3),
            ev_lie(2, 8, 3, b'\x02\0\0\0', 1)])]))
put('plugin', 'int-pin-sizes', setup() + b''.join(
    [block([ev_int(0, 2, 65536), ev_int(0, 2, -1, size=2), ev_int(0, 3, 8, size=0), ev_int(1, 2, 0),
            ev_int(1, 3, 3), ev_int(2, 2, 100000000)])]))
put('plugin', 'offsets', setup(block_pick=1) + b''.join(
    [block([ev_midi(0xF0, 0x90, 60, 1) + b'\x01', ev_midi(5, 0x90, 61, 1), ev_midi(2, 0x90, 62, 1),
            ev_midi(64, 0x90, 63, 1), ev_midi(65, 0x90, 64, 1)], count=64),
     block([ev_midi(0, 0x90, 65, 1), ev_midi(30, 0x90, 66, 1)], count=0),
     block([ev_graph(0), ev_graph(0), ev_streaming(0, 4), ev_streaming(0, 5, False), ev_streaming(1, 9)], count=1)]))
put('plugin', 'host-refuses', setup(flags=1 | 2 | 0x0C) + b''.join(
    [block([ev_name(0, 'good.sfz'), ev_midi(0, 0x90, 60, 100)], kind=0x30),
     block([ev_name(0, 'good.sfz'), ev_midi(0, 0x90, 60, 100)], kind=0x70), block([], kind=0x80)]))
put('plugin', 'odd-hosts', setup(flags=0x50, block_pick=3) + block([ev_name(0, 'good.sfz'), ev_midi(0, 0x90, 60, 100)])
    + block([ev_midi(0, 0x90, 62, 100)]))
put('plugin', 'interfaces', setup(sdk_pick=0, buffer_pick=6) + bytes([0x0F, 4]) + b'abcd' + struct.pack('<i', 7)
    + bytes([0x0E]) + struct.pack('<IHH8B', 0x1E07E3E8, 0x8118, 0x457F, 0xA6, 0x3C, 0xD4, 0xF2, 0x82, 0xA0, 0xF5, 0x19)
    + bytes([0x0E]) + struct.pack('<IHH8B', 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46) + block([], kind=0x80))
put('plugin', 'rich-instrument', setup() + b''.join(
    [block([ev_name(0, 'rich.sfz'), ev_midi(0, 0x90, 40, 100), ev_midi(1, 0x90, 70, 90), ev_midi(2, 0x90, 71, 30)]),
     block([ev_midi(0, 0xE0, 0x7F, 0x7F), ev_midi(1, 0xB0, 64, 127), ev_midi(5, 0x80, 40, 0)]),
     block([ev_midi(0, 0xB0, 64, 0), ev_midi(1, 0x90, 60, 100)]), block([ev_midi(0, 0x80, 60, 0)]), block([])]))
# The input's own instrument (block kind 0x0D), played at each oversampling factor.
own = b'<region> sample=tone.wav lokey=0 hikey=127 loop_mode=loop_continuous\n<region> sample=*saw key=72\n'
put('plugin', 'own-instrument-oversampling', setup() + bytes([0x0D]) + struct.pack('<H', len(own)) + own + b''.join(
    [block([ev_int(0, 2, 8), ev_int(0, 3, 2), ev_name(0, 'own.sfz'), ev_midi(1, 0x90, 60, 100)]),
     block([ev_int(0, 3, 4), ev_midi(0, 0x90, 84, 100)]), block([ev_int(0, 3, 8), ev_midi(0, 0x90, 72, 100)]),
     block([ev_midi(0, 0x90, 127, 127)]), block([])]))
put('plugin', 'unknown-id', bytes([0, 0, 3, 0x5A, 8]) + 'Nope'.encode('utf-32-le') + bytes([0xA5]) + struct.pack('<i', 3))

# SDK block walks: base (0: QzBase, 1: QzBase2), block length, then blocks: a full-block
# flag (else a count byte), the number of events, and each event as offset, type - 100,
# pin + 1, data length (+0x80: external) and the data.
def wev(offset, type_, pin, data=b'', external=False):
    return bytes([offset, type_ - 100, pin + 1, len(data) | (0x80 if external else 0)]) + data


def wblock(events, count=None):
    head = bytes([1]) if count is None else bytes([0, count])
    return head + bytes([len(events)]) + b''.join(events)


walk_events = [wev(0, 104, -1), wev(5, 103, 0, b'\x90\x3c\x64'), wev(3, 103, 0, b'\xf8', True),
               wev(5, 100, 2, b'\x01\0\0\0'), wev(63, 101, 3), wev(64, 102, 3), wev(0xF0, 100, 1, b'a\0\0\0') + b'\x00']
for base in (0, 1):
    name = 'base2' if base else 'base'
    put('block_walk', name + '-offsets', bytes([base, 64]) + wblock(walk_events) + wblock(walk_events, 10)
        + wblock([], 0) + wblock(walk_events[:3], 1))
    put('block_walk', name + '-sleep', bytes([base, 32]) + wblock([wev(0, 100, 2, b'\x01\0\0\0')])
        + wblock([]) + wblock([wev(4, 101, 3)]) + wblock([]) + wblock([wev(0, 100, 2, b'\x02\0\0\0'), wev(1, 100, 1, b'\x01\0\0\0', True)])
        + wblock([]) + wblock([wev(2, 102, 3)]) + wblock([]))


# FLAC streams: STREAMINFO, optional further metadata, then frames whose subframe type,
# residual coding and channel assignment each seed picks.
class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        self.bits += [(value >> i) & 1 for i in range(n - 1, -1, -1)]

    def signed(self, value, n):
        self.put(value & ((1 << n) - 1), n)

    def unary(self, zeros):
        self.bits += [0] * zeros + [1]

    def data(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int(''.join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def crc(data, poly, width):
    c, top, mask = 0, 1 << (width - 1), (1 << width) - 1
    for b in data:
        c ^= b << (width - 8)
        for _ in range(8):
            c = ((c << 1) ^ poly) & mask if c & top else (c << 1) & mask
    return c


FIXED = [[], [1], [2, -1], [3, -3, 1], [4, -6, 4, -1]]


def subframe(w, s, bits, kind, order=2, coefs=(2, -1), shift=0, wasted=0, escape=False, parts=0, method=0):
    s = [v >> wasted for v in s]
    bits -= wasted
    kinds = {'constant': 0, 'verbatim': 1, 'fixed': 8 + order, 'lpc': 31 + order}
    w.put(0, 1)
    w.put(kinds[kind], 6)
    if wasted:
        w.put(1, 1)
        w.unary(wasted - 1)
    else:
        w.put(0, 1)
    if kind == 'constant':
        w.signed(s[0], bits)
        return
    if kind == 'verbatim':
        for v in s:
            w.signed(v, bits)
        return
    for v in s[:order]:
        w.signed(v, bits)
    c = FIXED[order] if kind == 'fixed' else list(coefs)
    if kind == 'lpc':
        w.put(15 - 1, 4)
        w.signed(shift, 5)
        for v in c:
            w.signed(v, 15)
    res = [s[n] - (sum(c[j] * s[n - 1 - j] for j in range(order)) >> shift) for n in range(order, len(s))]
    w.put(method, 2)
    w.put(parts, 4)
    per = len(s) >> parts
    at = 0
    pbits = 4 if method == 0 else 5
    for p in range(1 << parts):
        part = res[at:at + per - (order if p == 0 else 0)]
        at += len(part)
        if escape:
            raw = max([max(v.bit_length() + 1 for v in part)] + [0])
            w.put((1 << pbits) - 1, pbits)
            w.put(raw, 5)
            for v in part:
                w.signed(v, raw)
        else:
            k = 3
            w.put(k, pbits)
            for v in part:
                u = (v << 1) if v >= 0 else ((-v) << 1) - 1
                w.unary(u >> k)
                w.put(u & ((1 << k) - 1), k)


def flac(chans, bits=16, block=64, assign=None, total=None, extra=b'', **sub):
    n = len(chans[0])
    head = struct.pack('>HH', block, block) + b'\0' * 6
    info = (44100 << 44) | ((len(chans) - 1) << 41) | ((bits - 1) << 36) | (n if total is None else total)
    head += info.to_bytes(8, 'big') + b'\0' * 16
    meta = bytes([0x00 if extra else 0x80]) + len(head).to_bytes(3, 'big') + head + extra
    out = b'fLaC' + meta
    codes = {8: 1, 12: 2, 16: 4, 20: 5, 24: 6, 32: 7}
    chan_code = {None: len(chans) - 1, 'left-side': 8, 'side-right': 9, 'mid-side': 10}[assign]
    for f, start in enumerate(range(0, n, block)):
        blk = [c[start:start + block] for c in chans]
        m = len(blk[0])
        w = Bits()
        w.put(0x3FFE, 14)
        w.put(0, 2)
        w.put(7, 4)
        w.put(9, 4)
        w.put(chan_code, 4)
        w.put(codes.get(bits, 0), 3)
        w.put(0, 1)
        w.put(f, 8)
        w.put(m - 1, 16)
        hdr = w.data()
        w.put(crc(hdr, 0x07, 8), 8)
        side = None
        if assign:
            l, r = blk
            sd = [a - b for a, b in zip(l, r)]
            if assign == 'left-side':
                blk, side = [l, sd], 1
            elif assign == 'side-right':
                blk, side = [sd, r], 0
            else:
                blk, side = [[(a + b) >> 1 for a, b in zip(l, r)], sd], 1
        for i, s in enumerate(blk):
            subframe(w, s, bits + (1 if i == side else 0), **sub)
        frame = w.data()
        out += frame + crc(frame, 0x8005, 16).to_bytes(2, 'big')
    return out


def tone(n, bits, phase=0.0, step=1):
    import math
    top = (1 << (bits - 1)) - 1
    return [int(top * 0.7 * math.sin(0.05 * i + phase)) // step * step for i in range(n)]


flacs = {
    'verbatim': flac([tone(100, 16)], kind='verbatim'),
    'constant-stereo': flac([[5] * 100, [-7] * 100], kind='constant'),
    'fixed-orders': flac([tone(150, 16)], kind='fixed', order=4, parts=2),
    'lpc': flac([tone(150, 16)], kind='lpc', order=2, coefs=(3000, -1500), shift=11),
    'escape-5bit-rice': flac([tone(128, 16)], kind='fixed', order=1, escape=True, parts=3, method=1),
    'mid-side-wasted': flac([tone(100, 16, 0, 4), tone(100, 16, 1, 4)], assign='mid-side', kind='fixed', wasted=1),
    'left-side-24': flac([tone(100, 24), tone(100, 24, 2)], bits=24, assign='left-side', kind='fixed'),
    'side-right-32': flac([tone(70, 32), tone(70, 32, 2)], bits=32, assign='side-right', kind='verbatim'),
    '8bit-three-channels': flac([tone(80, 8), tone(80, 8, 1), tone(80, 8, 2)], bits=8, kind='fixed', order=1),
    'metadata-blocks': flac([tone(100, 16)], kind='fixed',
                            extra=bytes([0x04, 0, 0, 8]) + b'\x04\0\0\0vnd!' + bytes([0x81, 0, 0, 3]) + b'\0\0\0'),
    'lying-total': flac([tone(100, 16)], kind='fixed', total=1 << 34),
    'short-total': flac([tone(100, 16)], kind='fixed', total=70),
}
flacs['truncated'] = flacs['lpc'][:-9]
flacs['id3-tag'] = b'ID3\x04\x00\x00\x00\x00\x00\x0c' + b'TIT2' + b'\0' * 8 + flacs['verbatim']
for name, data in flacs.items():
    put('flac_reader', name, data)


# AIFF and AIFF-C files for the sample reader: COMM with the 80-bit rate, INST and MARK, SSND.
def be_chunk(cid, body):
    return cid + struct.pack('>I', len(body)) + body + (b'\0' if len(body) % 2 else b'')


def aiff(bits=16, channels=1, frames=8, compression=None, inst=False, ssnd_cut=0):
    comm = struct.pack('>hIh', channels, frames, bits) + bytes([0x40, 0x0E, 0xAC, 0x44]) + b'\0' * 6  # 44100 Hz
    if compression:
        comm += compression + b'\x00\x00'
    width = (bits + 7) // 8
    body = b'AIFC' if compression else b'AIFF'
    body += be_chunk(b'COMM', comm)
    if inst:
        body += be_chunk(b'INST', bytes([60, 0, 0, 127, 1, 127]) + struct.pack('>hhhhhhhh', 0, 1, 1, 2, 0, 0, 0, 0))
        body += be_chunk(b'MARK', struct.pack('>H', 2) + struct.pack('>HI', 1, 1) + b'\x01a' + struct.pack('>HI', 2, 6) + b'\x00\x00')
    data = bytes((i * 53) & 0xFF for i in range(frames * channels * width))
    ssnd = be_chunk(b'SSND', struct.pack('>II', 0, 0) + data)
    body += ssnd[:len(ssnd) - ssnd_cut]
    return b'FORM' + struct.pack('>I', len(body)) + body


for name, data in {
    'aiff-16': aiff(),
    'aiff-24-stereo-loop': aiff(bits=24, channels=2, inst=True),
    'aiff-12': aiff(bits=12),
    'aifc-sowt': aiff(compression=b'sowt', channels=2),
    'aifc-fl32': aiff(bits=32, compression=b'fl32'),
    'aiff-short-ssnd': aiff(ssnd_cut=5),
}.items():
    put('sample_reader', name, data)


# Sample bytes for the libsndfile decoder: FLAC and AIFF as above; Ogg Vorbis, FLAC, AIFF and
# WAV encodings the built-in reader does not read (with a root key and a loop) written by
# libsndfile itself. Its Ogg pages carry a random stream serial number: each is set to 1 and
# the page checksum recomputed, so the seeds come out the same on every run. Skipped where
# libsndfile is not installed.
def ogg_crc(page):
    crc = 0
    for b in page:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
    return crc


def fixed_serial(ogg):
    out, pos = bytearray(), 0
    while pos + 27 <= len(ogg) and ogg[pos:pos + 4] == b'OggS':
        segments = ogg[pos + 26]
        length = 27 + segments + sum(ogg[pos + 27:pos + 27 + segments])
        page = bytearray(ogg[pos:pos + length])
        page[14:18] = struct.pack('<I', 1)
        page[22:26] = b'\0\0\0\0'
        page[22:26] = struct.pack('<I', ogg_crc(page))
        out += page
        pos += length
    return bytes(out + ogg[pos:])


def sndfile_write(fmt, channels, frames, loop=None):
    import ctypes
    import math
    import tempfile
    lib = ctypes.CDLL('libsndfile.so.1')

    class Info(ctypes.Structure):
        _fields_ = [('frames', ctypes.c_int64), ('samplerate', ctypes.c_int), ('channels', ctypes.c_int),
                    ('format', ctypes.c_int), ('sections', ctypes.c_int), ('seekable', ctypes.c_int)]

    class Loop(ctypes.Structure):
        _fields_ = [('mode', ctypes.c_int), ('start', ctypes.c_uint32), ('end', ctypes.c_uint32), ('count', ctypes.c_uint32)]

    class Instrument(ctypes.Structure):
        _fields_ = [('gain', ctypes.c_int), ('basenote', ctypes.c_char), ('detune', ctypes.c_char),
                    ('velocity_lo', ctypes.c_char), ('velocity_hi', ctypes.c_char), ('key_lo', ctypes.c_char),
                    ('key_hi', ctypes.c_char), ('loop_count', ctypes.c_int), ('loops', Loop * 16)]

    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(Info)]
    lib.sf_writef_float.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.c_int64]
    lib.sf_command.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, 'seed').encode()
        info = Info(0, 44100, channels, fmt, 0, 0)
        handle = lib.sf_open(path, 0x20, ctypes.byref(info))  # SFM_WRITE
        if not handle:
            raise OSError('libsndfile refused format %#x' % fmt)
        if loop:
            inst = Instrument(gain=1, basenote=b'\x3c', velocity_hi=b'\x7f', key_hi=b'\x7f', loop_count=1)
            inst.loops[0] = Loop(801, loop[0], loop[1], 0)  # SF_LOOP_FORWARD
            lib.sf_command(handle, 0x10D1, ctypes.byref(inst), ctypes.sizeof(inst))  # SFC_SET_INSTRUMENT
        samples = (ctypes.c_float * (frames * channels))(
            *[0.5 * math.sin(0.05 * i * (1 + i % channels)) for i in range(frames * channels)])
        lib.sf_writef_float(handle, samples, frames)
        lib.sf_close(handle)
        with open(path, 'rb') as f:
            return f.read()


sndfile_seeds = {
    'flac-verbatim': flac([tone(100, 16)], kind='verbatim'),
    'flac-lpc': flac([tone(150, 16)], kind='lpc', order=2, coefs=(3000, -1500), shift=11),
    'aiff-16': aiff(),
    'aiff-24-stereo-loop': aiff(bits=24, channels=2, inst=True),
    'aifc-fl32': aiff(bits=32, compression=b'fl32'),
}
try:
    sndfile_seeds.update({
        'ogg-vorbis-mono': fixed_serial(sndfile_write(0x200000 | 0x0060, 1, 3000)),
        'ogg-vorbis-stereo': fixed_serial(sndfile_write(0x200000 | 0x0060, 2, 1500)),
        'flac-24-stereo': sndfile_write(0x170000 | 0x0003, 2, 400),
        'aiff-8': sndfile_write(0x020000 | 0x0001, 1, 300),
        # WAV encodings the built-in reader leaves to libsndfile, with a root key and a loop.
        'wav-alaw-loop': sndfile_write(0x010000 | 0x0011, 1, 300, loop=(5, 200)),
        'wav-ima-adpcm-stereo-loop': sndfile_write(0x010000 | 0x0012, 2, 600, loop=(40, 500)),
    })
except OSError as e:
    print('libsndfile seeds skipped:', e)
for name, data in sndfile_seeds.items():
    put('sndfile_decode', name, data)
