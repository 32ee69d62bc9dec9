#!/usr/bin/env python3
"""Writes the seed corpus: action sequences that mirror the example scenarios
in scenarios/ (the encoding is vboard/check/action_fuzz.h's)."""
import os
import struct

LOAD, UNLOAD, OPEN, CLOSE, IOCTL, IOCTL_BAD, START, RUN, IRQ, SENSOR, POOL, FRAMES, BUSY, SCENE, FAIL, RES = range(16)


def block(res=8, level=32, rate=512, r=32, g=32, b=32, tab=1):
    return list(struct.pack('<10H', res, level, rate, 0, r, g, b, 0, tab, 0))


def run(ms):
    out = []
    while ms > 0:
        step = min(ms, 128)
        out += [RUN, step - 1]
        ms -= step
    return out


SEEDS = {
    # scenarios/capture_320x240.json: start at 320x240, frames, stop.
    'capture_320x240': [LOAD, OPEN, 0, IOCTL, 0, 1] + block(res=9) + run(600) + [IOCTL, 0, 2] + block() +
                       [CLOSE, 0, UNLOAD],
    # scenarios/auto_exposure.json: the loop on, light changes, loop off.
    'auto_exposure': [LOAD, OPEN, 0, IOCTL, 0, 1] + block(level=10) + [IOCTL, 0, 22] + block() + run(1500) +
                     [SCENE, 200, 0] + run(1500) + [IOCTL, 0, 25] + block() + run(500) + [IOCTL, 0, 23] + block() +
                     [IOCTL, 0, 2] + block(),
    # scenarios/sensor_no_ack.json: a sensor that never acknowledges at load.
    'sensor_no_ack': [SENSOR, 1, 0, LOAD, SENSOR, 0, 0, LOAD, OPEN, 0, START, 0, 0, 32, 32, 2, 1] + run(300),
    # scenarios/starved_pool.json: the consumer never frees.
    'starved_pool': [POOL, 3, 3, LOAD, OPEN, 0, IOCTL, 0, 1] + block() + run(1000) + [POOL, 3, 1] + run(300) +
                    [IOCTL, 0, 2] + block(),
    # Resolution and colour commands while running, a short block, an
    # unreadable one, both frame interrupts out of turn.
    'commands': [LOAD, OPEN, 0, START, 0, 0, 20, 40, 1, 1] + run(100) + [RES, 0, 1, RES, 0, 2] + run(100) +
                [IOCTL, 0, 16] + block(r=5, g=60, b=33) + [IOCTL_BAD, 0, 11, 0, IOCTL_BAD, 0, 11, 3] +
                [IRQ, 3, IRQ, 1] + run(100) + [IOCTL, 0, 24] + block(tab=2) + [IOCTL, 0, 21] + block(rate=0) + run(100),
    # Lines held by others and failing gets around starts.
    'held_lines': [LOAD, OPEN, 1, BUSY, 1, START, 0, 0, 32, 32, 2, 1, BUSY, 1, FAIL, 2, 0, 0, START, 0, 0, 32, 32, 2, 1,
                   START, 0, 0, 32, 32, 2, 1] + run(200) + [FRAMES, 0] + run(50) + [FRAMES, 1] + run(100),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
os.makedirs(here, exist_ok=True)
for name, ops in SEEDS.items():
    with open(os.path.join(here, 'seed_' + name), 'wb') as f:
        f.write(bytes(v & 0xff for v in ops))
