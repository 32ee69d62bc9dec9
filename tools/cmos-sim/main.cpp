#include <cstdio>

int main() {
  std::puts("cmos-sim");
  return 0;
}
