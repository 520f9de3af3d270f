// The main of every test program: the system is started through the
// composition root, as the program starts it, and shut down before static
// destruction.
#include <gmock/gmock.h>

#include "server/StartUp.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  varnoth::TStartUpScope system;
  return RUN_ALL_TESTS();
}
