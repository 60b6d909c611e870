// Program entry: hands the argument vector to the driver. Tested by tests/e2e/.
#include "driver/driver.h"

int main(int argc, char** argv) {
  return svl_main(argc, argv);
}
