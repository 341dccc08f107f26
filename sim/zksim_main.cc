// zksim: runs a simulated adapter until SIGINT or SIGTERM.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/sim.h"
#include "sim/update_server.h"

namespace {

void Usage(FILE* out) {
  std::fprintf(
      out,
      "usage: zksim [--listen ADDR] [--port N] [--hw TYPE] [--fw VERSION] [--sn SERIAL]\n"
      "             [--vbat MILLIVOLTS] [--boot] [--block-delay MS] [--boot-id N]\n"
      "             [--flash-out FILE] [--update-server] [--update-listen ADDR]\n"
      "             [--update-port N] [--update-fw VERSION] [--update-fail MODE]\n"
      "  --listen  IPv4 address to listen on (default 127.0.0.1)\n"
      "  --port    TCP port (default 53983)\n"
      "  --hw      hardware type reported by ReadVersion (default 0xFF04)\n"
      "  --fw      firmware version (default 0x00010203)\n"
      "  --sn      serial number (default 100001)\n"
      "  --vbat    battery voltage in millivolts (default 12600)\n"
      "  --boot    start in the boot loader (TCP for --hw 0xFF04, also UDP port 50002\n"
      "            of the listen address for 0xFF01 and 0xFF02)\n"
      "  --block-delay  wait this many ms before answering each block write\n"
      "  --boot-id  the boot loader's identification value (default 0x00020001)\n"
      "  --flash-out  write the flash (0x70000 bytes) to FILE when the new firmware starts\n"
      "  --update-server  also serve firmware downloads: GET /getbin.cgi?sn=S&hw=N\n"
      "  --update-listen  its IPv4 address (default 127.0.0.1)\n"
      "  --update-port    its TCP port (default 42602)\n"
      "  --update-fw      version in the images served (default 0x02000001)\n"
      "  --update-fail    fail every download: 404, no-disposition or stall\n"
      "Numbers may be decimal or 0x-prefixed hexadecimal.\n");
}

bool ParseNumber(const char* text, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// Parses the command line into *options; false (after a message) on a bad argument.
bool ParseArgs(int argc, char** argv, zk::sim::Options* options,
               zk::sim::UpdateServerOptions* update, bool* update_server) {
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      Usage(stdout);
      std::exit(0);
    }
    if (flag == "--update-server") {
      *update_server = true;
      continue;
    }
    if (flag == "--boot") {
      options->boot = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "zksim: %s needs a value\n", flag.c_str());
      return false;
    }
    const char* value = argv[++i];
    unsigned long n = 0;
    bool ok = true;
    if (flag == "--listen") {
      options->address = value;
    } else if (flag == "--port") {
      ok = ParseNumber(value, 0xFFFF, &n) && n != 0;
      options->port = static_cast<uint16_t>(n);
    } else if (flag == "--hw") {
      ok = ParseNumber(value, 0xFFFF, &n);
      options->identity.hw_type = static_cast<uint16_t>(n);
    } else if (flag == "--fw") {
      ok = ParseNumber(value, 0xFFFFFFFF, &n);
      options->identity.fw_version = static_cast<uint32_t>(n);
    } else if (flag == "--sn") {
      ok = ParseNumber(value, 0xFFFFFFFF, &n);
      options->identity.serial = static_cast<uint32_t>(n);
    } else if (flag == "--vbat") {
      ok = ParseNumber(value, 0xFFFFFFFF, &n);
      options->battery_mv = static_cast<uint32_t>(n);
    } else if (flag == "--update-listen") {
      update->address = value;
    } else if (flag == "--update-port") {
      ok = ParseNumber(value, 0xFFFF, &n) && n != 0;
      update->port = static_cast<uint16_t>(n);
    } else if (flag == "--update-fw") {
      ok = ParseNumber(value, 0xFFFFFFFF, &n);
      update->fw_version = static_cast<uint32_t>(n);
    } else if (flag == "--update-fail") {
      ok = zk::sim::ParseUpdateFailure(value, &update->failure);
    } else if (flag == "--block-delay") {
      ok = ParseNumber(value, 60000, &n);
      options->boot_options.block_delay_ms = static_cast<uint32_t>(n);
    } else if (flag == "--boot-id") {
      ok = ParseNumber(value, 0xFFFFFFFF, &n);
      options->boot_options.identification = static_cast<uint32_t>(n);
    } else if (flag == "--flash-out") {
      options->boot_options.flash_file = value;
    } else {
      std::fprintf(stderr, "zksim: unknown option %s\n", flag.c_str());
      Usage(stderr);
      return false;
    }
    if (!ok) {
      std::fprintf(stderr, "zksim: bad value for %s: %s\n", flag.c_str(), value);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zk::sim::Options options;
  zk::sim::UpdateServerOptions update_options;
  bool update_server = false;
  if (!ParseArgs(argc, argv, &options, &update_options, &update_server)) return 2;

  // Block the stop signals in every thread; the main thread waits for them below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  zk::sim::Simulator sim(options);
  zk::net::NetStatus st = sim.Start();
  if (!st.ok()) {
    std::fprintf(stderr, "zksim: cannot listen on %s:%u: %s\n", options.address.c_str(),
                 options.port, st.text.c_str());
    return 1;
  }
  std::printf("zksim: listening on %s:%u (hardware 0x%04X, firmware 0x%08X, serial %u)%s\n",
              options.address.c_str(), sim.port(), options.identity.hw_type,
              options.identity.fw_version, options.identity.serial,
              options.boot ? ", in the boot loader" : "");
  zk::sim::UpdateServer updates(update_options);
  if (update_server) {
    st = updates.Start();
    if (!st.ok()) {
      std::fprintf(stderr, "zksim: cannot start the update server: %s\n", st.text.c_str());
      return 1;
    }
    std::printf("zksim: update server on %s/getbin.cgi (firmware 0x%08X)\n",
                updates.BaseUrl().c_str(), update_options.fw_version);
  }
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  updates.Stop();
  sim.Stop();
  std::printf("zksim: stopped (%s), %d connection(s) served\n", strsignal(sig),
              sim.ConnectionsAccepted());
  return 0;
}
