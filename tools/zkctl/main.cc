// zkctl: the command-line client for the adapter (zkctl.h).
#include "tools/zkctl/zkctl.h"

int main(int argc, char** argv) { return zk::ctl::Main(argc, argv); }
