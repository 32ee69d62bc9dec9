// Driver core: module load and unload, the "cmos" device, its control
// commands, and the capture start and stop sequences.
#pragma once

#include <cstdint>

#include "kernel_api/kernel.h"

extern "C" {
int init_module(void);
void cleanup_module(void);
int cmos_open(struct inode *inode, struct file *file);
int cmos_release(struct inode *inode, struct file *file);
int cmos_ioctl(struct inode *inode, struct file *file, unsigned int command, unsigned long argument);
void CMOSClearBuffer(void);
extern struct file_operations cmos_fops;
}

int CMOSRegisterInit(void);
int CMOSSetBitRate(std::uint16_t bitRate);
// Level application: CMOSPixClkSetup, then CMOSBrightnessSetup if it gave 0.
int CMOSLevelSetup(std::uint16_t level);
int CMOSStart(void);
int CMOSStop(void);
