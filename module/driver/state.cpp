#include "driver/state.h"

extern "C" {

// Constant-initialised: the image the loader places the module in memory with.
constinit CmosState cmos{};

// The tag the host checks when the module is loaded.
__attribute__((section(".modinfo"), used)) const char __module_kernel_version[] = "kernel_version=2.4.19-uc1";
}

// GPL, as the project's LICENSE: the kernel stays untainted.
MODULE_LICENSE("GPL");
