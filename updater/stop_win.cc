#include <windows.h>

#include "updater/stop.h"

namespace zk::updater {

void PrepareStop() {}

void WaitForStop() {
  for (;;) Sleep(INFINITE);
}

}  // namespace zk::updater
