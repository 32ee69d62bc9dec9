// Frame pool of the board: buffers of a 32-byte header and the image data,
// handed out free and taken back either free or as delivered raw frames.
#pragma once

extern "C" {
void sys_InitBuf(void);
void *sys_GetFreeFrame(void);
int sys_PutFreeFrame(void *frame);
int sys_PutRawFrame(void *frame);
}
