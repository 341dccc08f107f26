// zksim: runs a simulated adapter until SIGINT or SIGTERM.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "sim/sim.h"
#include "sim/update_server.h"
#include "tools/cli11.h"

namespace {

bool ParseNumber(const std::string& text, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// A numeric option: its text as given, its largest value, and where the value goes.
struct NumberOption {
  const char* flag;
  const char* help;
  unsigned long max;
  bool nonzero;
  std::function<void(unsigned long)> store;
  std::string text;
};

// What the command line asks for besides the adapter itself.
struct UpdateServerChoice {
  bool enabled = false;
  zk::sim::UpdateServerOptions options;
  std::string failure;
};

// Parses the command line into *options and *update. Returns -1 to go on, or the exit code: 0
// after --help, 2 after a usage error, which is named on standard error.
int ParseArgs(int argc, char** argv, zk::sim::Options* options, UpdateServerChoice* update) {
  CLI::App app("zksim: runs a simulated adapter until SIGINT or SIGTERM.", "zksim");
  app.footer("Numbers may be decimal or 0x-prefixed hexadecimal.");
  app.add_option("--listen", options->address, "IPv4 address to listen on (default 127.0.0.1)")
      ->type_name("ADDR");
  zk::sim::Identity& id = options->identity;
  NumberOption numbers[] = {
      {"--port", "TCP port (default 53983)", 0xFFFF, true,
       [&](unsigned long n) { options->port = static_cast<uint16_t>(n); }},
      {"--hw", "hardware type reported by ReadVersion (default 0xFF04)", 0xFFFF, false,
       [&](unsigned long n) { id.hw_type = static_cast<uint16_t>(n); }},
      {"--fw", "firmware version (default 0x00010203)", 0xFFFFFFFF, false,
       [&](unsigned long n) { id.fw_version = static_cast<uint32_t>(n); }},
      {"--sn", "serial number (default 100001)", 0xFFFFFFFF, false,
       [&](unsigned long n) { id.serial = static_cast<uint32_t>(n); }},
      {"--vbat", "battery voltage in millivolts (default 12600)", 0xFFFFFFFF, false,
       [&](unsigned long n) { options->battery_mv = static_cast<uint32_t>(n); }},
      {"--block-delay", "wait this many ms before answering each block write", 60000, false,
       [&](unsigned long n) { options->boot_options.block_delay_ms = static_cast<uint32_t>(n); }},
      {"--reply-delay-us",
       "microseconds every reply waits before it is sent, as a real adapter's latency (default 0)",
       1000000, false,
       [&](unsigned long n) { options->reply_delay_us = static_cast<uint32_t>(n); }},
      {"--restart-time",
       "milliseconds a restart into the boot loader takes: until then nothing answers (default 0)",
       60000, false,
       [&](unsigned long n) { options->boot_options.restart_ms = static_cast<uint32_t>(n); }},
      {"--boot-id", "the boot loader's identification value (default 0x00020001)", 0xFFFFFFFF,
       false,
       [&](unsigned long n) { options->boot_options.identification = static_cast<uint32_t>(n); }},
      {"--update-port", "the update server's TCP port (default 42602)", 0xFFFF, true,
       [&](unsigned long n) { update->options.port = static_cast<uint16_t>(n); }},
      {"--update-fw", "version in the images served (default 0x02000001)", 0xFFFFFFFF, false,
       [&](unsigned long n) { update->options.fw_version = static_cast<uint32_t>(n); }},
  };
  for (NumberOption& o : numbers) app.add_option(o.flag, o.text, o.help)->type_name("N");
  app.add_flag("--boot", options->boot,
               "start in the boot loader (TCP for --hw 0xFF04, also UDP port 50002 of the "
               "listen address for 0xFF01 and 0xFF02)");
  app.add_option("--flash-out", options->boot_options.flash_file,
                 "write the flash (0x70000 bytes) to FILE when the new firmware starts")
      ->type_name("FILE");
  app.add_flag("--update-server", update->enabled,
               "also serve firmware downloads: GET /getbin.cgi?sn=S&hw=N");
  app.add_option("--update-listen", update->options.address,
                 "the update server's IPv4 address (default 127.0.0.1)")
      ->type_name("ADDR");
  app.add_option("--update-fail", update->failure,
                 "fail every download: 404, no-disposition or stall")
      ->type_name("MODE");
  if (int code = zk::tools::ParseCommandLine(app, argc, argv); code >= 0) return code;
  for (NumberOption& o : numbers) {
    if (app.count(o.flag) == 0) continue;
    unsigned long n = 0;
    if (!ParseNumber(o.text, o.max, &n) || (o.nonzero && n == 0)) {
      std::fprintf(stderr, "zksim: bad value for %s: %s\n", o.flag, o.text.c_str());
      return 2;
    }
    o.store(n);
  }
  if (app.count("--update-fail") != 0 &&
      !zk::sim::ParseUpdateFailure(update->failure, &update->options.failure)) {
    std::fprintf(stderr, "zksim: bad value for --update-fail: %s\n", update->failure.c_str());
    return 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  zk::sim::Options options;
  UpdateServerChoice update;
  if (int code = ParseArgs(argc, argv, &options, &update); code >= 0) return code;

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
  zk::sim::UpdateServer updates(update.options);
  if (update.enabled) {
    st = updates.Start();
    if (!st.ok()) {
      std::fprintf(stderr, "zksim: cannot start the update server: %s\n", st.text.c_str());
      return 1;
    }
    std::printf("zksim: update server on %s/getbin.cgi (firmware 0x%08X)\n",
                updates.BaseUrl().c_str(), update.options.fw_version);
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
