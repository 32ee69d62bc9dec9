/* Small modules that fault on the ARM core in init_module, one way each
   (FAULT selects it): the board must end the run with a cpu_fault event
   naming the function, never crash. Each has what the board's loader and
   core need of a module: a `cmos` record, init_module, cleanup_module and
   the version tag. */
char cmos[372];
static const char modinfo[] __attribute__((section(".modinfo"), used)) = "kernel_version=2.4.19-uc1";

void cleanup_module(void) {}

#if FAULT == 1 /* an undefined instruction */
int init_module(void) {
  __asm__ volatile(".word 0xe7f000f0");
  return 0;
}
#elif FAULT == 2 /* a load from an address nothing is mapped at */
int init_module(void) { return *(volatile int *)0x04000000; }
#elif FAULT == 3 /* a misaligned word load */
int init_module(void) {
  volatile int *p;
  __asm__("" : "=r"(p) : "0"(cmos + 1)); /* the compiler must not know it is odd */
  return *p;
}
#elif FAULT == 4 /* a jump into frame memory, which is not code */
int init_module(void) { return ((int (*)(void))0x00900000)(); }
#elif FAULT == 5 /* a word store to a register block: a board fault, not a CPU fault */
int init_module(void) {
  *(volatile unsigned int *)0x00030700 = 1;
  return 0;
}
#endif
