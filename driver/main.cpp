// Program entry: hands the argument vector to the driver.
#include <cstdio>

int main() {
  std::fputs("svl: not built yet\r\n", stderr);
  return 2;
}
