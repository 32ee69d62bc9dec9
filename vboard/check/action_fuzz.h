// Input bytes decoded into a sequence of actions on a checked board: ioctls
// with any code and any block, unreadable and short blocks, runs of virtual
// time, raised interrupt lines, board faults switched on and off, resolution
// and light changes, load, unload, open and close. The invariant checker
// settles after each action; the first violation ends the run.
//
// Encoding: one action is an op byte (taken modulo kOps) and its argument
// bytes; an input that runs out reads zeros. Ops and their arguments:
//    0 load
//    1 unload
//    2 open [minor % 3]
//    3 close [file]
//    4 ioctl [file][cmd: below 224 taken modulo 28, else as it is][20-byte block]
//    5 ioctl [file][cmd % 32][len]: len % 21 bytes readable, 0: an unreadable address
//    6 start [file][res][level][colour][bit rate][table], each drawn partly out of range
//    7 run [(ms - 1) % 128], settled in 10 ms slices
//    8 irq [which: 4, 5, 11, 4 twice, 4 then 5]
//    9 sensor [mode: always, never, bytes][n]
//   10 pool [buffers 0..3][consumer: 0, 20, 50 ms, never]
//   11 frames [on]
//   12 busy [toggle: line 4, 5 or 11 held by another, or major 70 taken]
//   13 scene [light / 64][pattern: bars, gradient, checker, grey; moving]
//   14 fail point [kind][n % 64 + 1][count % 4 + 1]
//   15 resolution [file][8, 9, 10]
//   16 call [function % 17][its arguments: bytes, or 4-byte big-endian words]:
//      an exported function as another module calls it, in any state (0
//      CMOSClearBuffer, 1 SetVCLK, 2 PreviewEnable, 3 PreviewDisable, 4
//      PrevSetDraft [b], 5 OSDInit, 6 OSDSetMainVideo [w][w], 7
//      OSDSetMainVideoPos [w][w][w][w], 8 OSDEnable [b], 9 OSDSetZoom [b][b],
//      10 OSDSetFrameMode [b][w], 11 CMOSSetVideoData, 12 VDSPSetISR [w], 13
//      VDSPGetISR; 14, 15 [odd: CMOSInitIRQ, even: CMOSTestBuffer][irq as op
//      8][(ms - 1) % 32], the lines freed again by the caller when capture
//      was stopped; 16 CMOSInitBuffer, only stopped with nothing armed)
//   17 restart [file][res]: stop, then start at once
//   18 fault during a capture [kind][n % 8 + 1][count % 4 + 1][(ms - 1) % 64]:
//      a fail point armed while time passes, then disarmed
// Each input is held to a virtual-time budget (a sensor that never
// acknowledges costs 0.5 s a byte wait) and a number of actions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vb {

struct ActionFuzzLimits {
  std::size_t max_actions = 96;
  double max_virtual_s = 6;
  // BoardSettings::picture_line_step of the board: one line in 16 drawn,
  // which keeps the mean luma the exposure loop measures and drops most of
  // the cost of a frame.
  int picture_line_step = 16;
};

struct ActionFuzzResult {
  std::string violations;  // empty when every invariant held
  std::size_t actions = 0;
  bool whole = false;  // every action of the input ran (none cut by a limit)
  double virtual_s = 0;
  std::uint64_t deliveries = 0;
};

// Runs one input on a fresh board (which must be the only one) and ends with
// every file closed and the module unloaded, checked once more.
ActionFuzzResult run_action_fuzz(const std::uint8_t *data, std::size_t size,
                                 const ActionFuzzLimits &limits = {});

}  // namespace vb
