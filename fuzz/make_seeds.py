#!/usr/bin/env python3
"""Writes the seed corpus: action sequences that mirror the example scenarios
in scenarios/ (the encoding is vboard/check/action_fuzz.h's)."""
import os
import struct

(LOAD, UNLOAD, OPEN, CLOSE, IOCTL, IOCTL_BAD, START, RUN, IRQ, SENSOR, POOL, FRAMES, BUSY, SCENE, FAIL, RES, CALL,
 RESTART, FAULT_RUN) = range(19)
# Exported functions, as the call op numbers them.
(CLEAR_BUFFER, SET_VCLK, PREVIEW_ENABLE, PREVIEW_DISABLE, PREV_SET_DRAFT, OSD_INIT, OSD_SET_MAIN_VIDEO,
 OSD_SET_MAIN_VIDEO_POS, OSD_ENABLE, OSD_SET_ZOOM, OSD_SET_FRAME_MODE, SET_VIDEO_DATA, VDSP_SET_ISR, VDSP_GET_ISR,
 INSTALL, _, INIT_BUFFER) = range(17)
# Fail point kinds.
ACK, IRQ_REQUEST, POOL_GET, USER_COPY, CHRDEV_REGISTER = range(5)


def block(res=8, level=32, rate=512, r=32, g=32, b=32, tab=1):
    return list(struct.pack('<10H', res, level, rate, 0, r, g, b, 0, tab, 0))


def word(v):
    return list(struct.pack('>I', v))


def calls_all():
    """Every exported function once, with arguments."""
    return ([CALL, CLEAR_BUFFER, CALL, SET_VCLK, CALL, PREVIEW_ENABLE, CALL, PREVIEW_DISABLE, CALL, PREV_SET_DRAFT, 3,
             CALL, OSD_INIT, CALL, OSD_SET_MAIN_VIDEO] + word(0x900020) + word(640) + [CALL, OSD_SET_MAIN_VIDEO_POS] +
            word(0) + word(0) + word(320) + word(240) + [CALL, OSD_ENABLE, 1, CALL, OSD_SET_ZOOM, 1, 2,
                                                         CALL, OSD_SET_FRAME_MODE, 1] + word(1) +
            [CALL, SET_VIDEO_DATA, CALL, VDSP_SET_ISR] + word(12345) + [CALL, VDSP_GET_ISR])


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
    # Exported functions out of turn, no start: the frame calls with no
    # current buffer, the running handlers installed by hand with IRQ 4 then
    # 5, the test handler with IRQ 4, the buffer set-up while stopped; then a
    # capture with every exported function called while running.
    'exported_calls': [LOAD, CALL, SET_VIDEO_DATA, CALL, INSTALL, 1, 4, 20, CALL, INSTALL, 0, 0, 30, CALL, INIT_BUFFER,
                       CALL, INSTALL, 1, 1, 5] + calls_all() + [OPEN, 0, START, 0, 0, 32, 32, 2, 1] + run(200) +
                      calls_all() + run(200) + [CALL, INSTALL, 1, 4, 10] + run(100) + [IOCTL, 0, 2] + block() +
                      calls_all() + [CALL, INIT_BUFFER, CLOSE, 0, UNLOAD, CALL, SET_VIDEO_DATA],
    # The soak's moves: stop and restart at each size, unload refused while
    # open, unload and load again, board faults in the middle of a capture
    # (an acknowledge, a line request, a free buffer, a user copy), with the
    # loop on and light changes.
    'soak_moves': [LOAD, OPEN, 0, START, 0, 0, 32, 32, 2, 1, IOCTL, 0, 22] + block() + run(300) +
                  [RESTART, 0, 1] + run(200) + [RESTART, 0, 2] + run(200) + [RESTART, 0, 0] + run(100) +
                  [FAULT_RUN, ACK, 3, 0, 40, FAULT_RUN, POOL_GET, 1, 1, 60, FAULT_RUN, USER_COPY, 0, 0, 10] +
                  [RES, 0, 1, FAULT_RUN, IRQ_REQUEST, 0, 0, 30, SCENE, 40, 1] + run(300) + [UNLOAD] +
                  [IOCTL, 0, 2] + block() + [CLOSE, 0, UNLOAD, LOAD, OPEN, 1, START, 0, 1, 20, 50, 3, 2] + run(250) +
                  [RESTART, 0, 1, FAULT_RUN, ACK, 0, 2, 20, SCENE, 255, 6] + run(400) + [POOL, 1, 2] + run(300) +
                  [IOCTL, 0, 25] + block() + [RESTART, 0, 0] + run(200) + [IOCTL, 0, 23] + block() +
                  [IOCTL, 0, 2] + block(),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
os.makedirs(here, exist_ok=True)
for name, ops in SEEDS.items():
    with open(os.path.join(here, 'seed_' + name), 'wb') as f:
        f.write(bytes(v & 0xff for v in ops))
