// Placeholder until module load and unload are written.
#include "driver/driver.h"

extern "C" {
int init_module(void) { return 0; }
void cleanup_module(void) {}
}
