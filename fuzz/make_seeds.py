#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def prg(load, data):
    return struct.pack('<H', load) + bytes(data)


def run_input(args, files):
    out = '\n'.join(args).encode() + b'\0'
    for content in files:
        out += struct.pack('<H', len(content)) + content
    return out


def header(found=b' ' * 16):
    return prg(0x0332, bytes([3, 0x40, 0x01, 0x40, 0x02]) + found + bytes(range(171)))


game = prg(0x1001, range(40))
page = prg(0x1001, [i * 7 & 255 for i in range(600)])
top = prg(0xFFFE, [1, 2])
loader = prg(0x2000, range(120))

run_seeds = {
    'unbootable': run_input(['a', '-u'], [game]),
    'bootable': run_input(['a', 'b', '-n', 'one', '-n', 'two', '-f', 'Hello'], [game, page]),
    'jump': run_input(['a', '-j', '0x1010', '-v', '-t', 'out.tap'], [top]),
    'custom': run_input(['a', 'b', 'c', '-h', 'h', '-l', 'l', '-f', ''], [game, page, top, header(), loader]),
    'bad_header': run_input(['a', '-h', 'h'], [game, b'', b'', header()[:-1]]),
    'overwrite': run_input(['a', '-t', 'b'], [game, page]),
    'usage': run_input(['a', '-x'], [game]),
    'missing_prg': run_input(['a.tap', '-u'], [game]),
}

enc_seeds = {
    'small': bytes([1, 4]) + b'NOVA' + b'FOUND STRING    ' + prg(0x1001, [1, 2]),
    'header': bytes([3, 0]) + b'ABC             ' + header(),
    'pages': bytes([0, 3]) + b'XYZ' + b' ' * 16 + page,
}

# Small images for the inspector: an unbootable one made by hand, and damaged
# copies of it.
def nova_pulses(byte):
    return bytes(0x43 if byte >> i & 1 else 0x25 for i in range(8))


def nova_block(image, name=b'NOVA'):
    out = bytes([0x25]) * 2064 + bytes([0x43]) + nova_pulses(0xAA)
    load = (image[0] | image[1] << 8)
    data = image[2:]
    end = load + len(data)
    fields = [len(name)] + list(name) + [
        load & 255, (load >> 8) - 1 & 255, end & 255 if end <= 0xFFFF else 0,
        end >> 8 if end <= 0xFFFF else 0, len(data) & 255, (len(data) >> 8) + 1 & 255]
    s = 0
    for b in fields:
        out += nova_pulses(b)
        s = s + b & 255
    out += nova_pulses(s)
    s = s * 2 & 255
    while len(data) > 256:
        for b in data[:256]:
            out += nova_pulses(b)
            s = s + b & 255
        out += nova_pulses(s)
        s = s * 2 & 255
        data = data[256:]
    for b in data:
        out += nova_pulses(b)
        s = s + b & 255
    out += nova_pulses(s)
    return out + bytes([0x25]) * 2064


def tap(blocks):
    body = b''.join(b + bytes([0, 0x18, 0xAE, 0x3D]) for b in blocks)
    return b'C16-TAPE-RAW\x01\x02\x00\x00' + struct.pack('<I', len(body)) + body


good_tap = tap([nova_block(game), nova_block(page, b'')])
flipped = bytearray(good_tap)
flipped[20 + 2073 + 200] ^= 0x25 ^ 0x43
inspect_seeds = {
    'good': good_tap,
    'flipped': bytes(flipped),
    'truncated': good_tap[:3000],
    'bad_size': good_tap[:16] + b'\xff\xff\xff\xff' + good_tap[20:],
    'cbm_pilot': tap([bytes([0x35]) * 100 + bytes([0xD1, 0x68]) + bytes([0x35, 0x68]) * 9]),
}


# Version 2: every pulse as two half waves, the low one first; every pause
# as two pauses.
def half_waves(tap_bytes, low_fraction):
    out, data, i = bytearray(), tap_bytes[20:], 0
    while i < len(data):
        if data[i] == 0:
            cycles = data[i + 1] | data[i + 2] << 8 | data[i + 3] << 16
            for part in (cycles // 2, cycles - cycles // 2):
                out += b'\0' + struct.pack('<I', part)[:3]
            i += 4
        else:
            low = max(1, min(data[i] - 1, round(data[i] * low_fraction)))
            out += bytes([low, data[i] - low])
            i += 1
    return tap_bytes[:12] + b'\x02' + tap_bytes[13:16] + struct.pack('<I', len(out)) + bytes(out)


inspect_seeds.update({
    'half_waves': half_waves(good_tap, 0.5),
    'half_waves_45': half_waves(good_tap, 0.45),
    'c64_signature': b'C64' + good_tap[3:],
})
# The tape the Plus/4's own ROM wrote.
with open(os.path.join(here, '..', 'tests', 'fixtures', 'rom-plus4.tap'), 'rb') as f:
    inspect_seeds['rom_tape'] = f.read()



# The machine: a pick byte, the code's length, the code run at 0x1000, a TAP.
def machine_input(pick, code, tape_bytes):
    return bytes([pick]) + struct.pack('<H', len(code)) + bytes(code) + tape_bytes


count_falls = [0xA9, 0x0F, 0x85, 0x00, 0xA9, 0x00, 0x85, 0x01, 0xA2, 0x00, 0xA9, 0x10, 0x24,
               0x01, 0xF0, 0xFC, 0x24, 0x01, 0xD0, 0xFC, 0xE8, 0x86, 0xF0, 0x4C, 0x0C, 0x10]
store_pulses = [0xA2, 0x00, 0xA5, 0x01, 0x9D, 0x00, 0x30, 0xE8, 0xD0, 0xF8, 0x4C, 0x00, 0x30]
timer_irq = [0x78, 0xA9, 0x30, 0x8D, 0xFE, 0xFF, 0xA9, 0x10, 0x8D, 0xFF, 0xFF, 0xA9, 0x64,
             0x8D, 0x00, 0xFF, 0xA9, 0x00, 0x8D, 0x01, 0xFF, 0xA9, 0x08, 0x8D, 0x0A, 0xFF, 0x8D,
             0x3F, 0xFF, 0x58, 0x4C, 0x1E, 0x10] + [0xEA] * 15 + [
             0x48, 0xE6, 0xF1, 0xA9, 0x08, 0x8D, 0x09, 0xFF, 0x68, 0x40]
machine_seeds = {
    'count_falls': machine_input(0, count_falls, good_tap[:4000]),
    'count_falls_c16': machine_input(1, count_falls, half_waves(good_tap, 0.5)[:3000]),
    'store_pulses': machine_input(2, store_pulses, good_tap[:2000]),
    'timer_irq': machine_input(4, timer_irq, b''),
    'rom_call': machine_input(8, [0x20, 0xD2, 0xFF, 0x20, 0x00, 0xE0], b''),
}

# Recordings of it for the inspector: square waves, each pulse low for its
# first half and high for its second, and WAV files broken as real ones are.
def square(tap_bytes, rate, amplitude=0.9):
    out, t, clock = [], 0.0, 886724.0
    data, i = tap_bytes[20:], 0
    while i < len(data):
        if data[i] == 0:
            cycles = data[i + 1] | data[i + 2] << 8 | data[i + 3] << 16
            levels = [(0.0, cycles)]
            i += 4
        else:
            levels = [(-amplitude, data[i] * 4), (amplitude, data[i] * 4)]
            i += 1
        for level, cycles in levels:
            t_end = t + cycles * rate / clock
            out.extend([level] * (int(t_end) - int(t)))
            t = t_end
    return out


def wav(samples, rate, bits=8, channels=1, tag=1, extensible=False, data_size=None):
    frames = b''
    for x in samples:
        for c in range(channels):
            v = x if c == 0 else -x
            if tag == 3:
                frames += struct.pack('<f', v)
            elif bits == 8:
                frames += bytes([int(round(v * 127)) + 128])
            else:
                frames += int(round(v * (2 ** (bits - 1) - 1))).to_bytes(bits // 8, 'little', signed=True)
    align = channels * bits // 8
    fmt = struct.pack('<HHIIHH', 0xFFFE if extensible else tag, channels, rate, rate * align, align, bits)
    if extensible:
        fmt += struct.pack('<HHI', 22, bits, 4) + struct.pack('<H', tag) + bytes(
            [0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
    body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt
    body += b'data' + struct.pack('<I', len(frames) if data_size is None else data_size) + frames
    return b'RIFF' + struct.pack('<I', len(body)) + body


short_tap = tap([nova_block(prg(0x1001, [1, 2, 3]))])
recorded = square(short_tap, 22050)[:40000]
inspect_seeds.update({
    'wav_good': wav(recorded, 22050),
    'wav_stereo16': wav(square(short_tap, 8000)[:6000], 8000, bits=16, channels=2),
    'wav_float_extensible': wav(recorded[:4000], 22050, bits=32, tag=3, extensible=True),
    'wav_24': wav(recorded[:3000], 22050, bits=24),
    'wav_data_size_lies': wav(recorded[:20000], 22050, data_size=0xFFFFFFF0),
    'wav_zero_channels': wav(recorded[:100], 22050)[:22] + b'\0\0' + wav(recorded[:100], 22050)[24:],
    'wav_huge_rate': wav(recorded[:100], 22050)[:24] + b'\xff\xff\xff\xff' + wav(recorded[:100], 22050)[28:],
    'wav_no_data': wav([], 22050),
    'wav_random_chunks': b'RIFF\x00\x01\x00\x00WAVE' + b'junk\x05\x00\x00\x00abcde\x00' +
                         b'fmt \x10\x00\x00\x00' + bytes(range(16)) + b'data\xff\x00\x00\x00' + bytes(300),
})

# The renderer's: a byte that picks rate, sample size, polarity and clock,
# then one of the inspector's images.
render_seeds = {name: bytes([i * 37 & 0xFF]) + image
                for i, (name, image) in enumerate(inspect_seeds.items())}

for folder, seeds in (('run', run_seeds), ('encoders', enc_seeds), ('inspect', inspect_seeds),
                      ('render', render_seeds), ('machine', machine_seeds)):
    os.makedirs(os.path.join(here, 'corpus', folder), exist_ok=True)
    for name, content in seeds.items():
        with open(os.path.join(here, 'corpus', folder, name), 'wb') as f:
            f.write(content)

