// The updater's start-up: command line, download address, page server, settings store,
// shared state and page templates; then it serves until it is stopped.
#ifndef ZK_UPDATER_STARTUP_H_
#define ZK_UPDATER_STARTUP_H_

#include <ostream>
#include <string>

#include "updater/params.h"
#include "updater/server.h"
#include "updater/state.h"

namespace zk::updater {

inline constexpr char kVersionLine[] = "Zentrik firmware updater Ver 0.0.1.14";
inline constexpr uint16_t kStartHwType = 0xFF04;
inline constexpr int kLocalUpdatePort = 42602;

struct Options {
  bool local = false;  // -local: download from the update server on this machine
};

// Parses the command line. Options take one or two dashes (-local, --local). Returns -1 to go
// on; otherwise the exit status: 0 after the usage was asked for (written to `out`), 2 after an
// unknown option or argument (the parser's message and the usage written to `err`).
int ParseCommandLine(int argc, const char* const* argv, Options* options, std::ostream& out,
                     std::ostream& err);

// The firmware download address with two placeholders "%v": the serial-number text and the
// hardware number. Normally https on the maker's update server (a build setting); with
// -local plain http on this machine's loopback host, port 42602.
std::string DownloadURLFormat(bool local);

// Fills the state from the store; each value that cannot be read falls back: language "en"
// (also for a stored code other than the five), device address "192.168.1.3", log directory
// empty, debug off.
void LoadState(IData& settings, State* state);

// Starts the page server on 127.0.0.1 with the page routes; returns its base address. A server
// that cannot listen, or stops serving, ends the program with exit status 1 after a log line.
std::string startServer(PageServer* server, State* state);

// The whole program: returns its exit status.
int Run(int argc, char** argv);

}  // namespace zk::updater

#endif  // ZK_UPDATER_STARTUP_H_
