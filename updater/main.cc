// zkupdater: registers the driver, keeps its settings and serves the updater's pages.
#include "updater/startup.h"

int main(int argc, char** argv) { return zk::updater::Run(argc, argv); }
