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

for folder, seeds in (('run', run_seeds), ('encoders', enc_seeds)):
    os.makedirs(os.path.join(here, 'corpus', folder), exist_ok=True)
    for name, content in seeds.items():
        with open(os.path.join(here, 'corpus', folder, name), 'wb') as f:
            f.write(content)
