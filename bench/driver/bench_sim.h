// Starting the simulated adapter the driver benchmarks run against.
#ifndef ZK_BENCH_DRIVER_BENCH_SIM_H_
#define ZK_BENCH_DRIVER_BENCH_SIM_H_

#include <memory>
#include <string>

#include "sim/sim.h"

// A zksim on `address`, port 53983, or null when it cannot listen there.
inline std::unique_ptr<zk::sim::Simulator> StartSim(const std::string& address) {
  zk::sim::Options options;
  options.address = address;
  auto sim = std::make_unique<zk::sim::Simulator>(options);
  if (!sim->Start().ok()) return nullptr;
  return sim;
}

#endif  // ZK_BENCH_DRIVER_BENCH_SIM_H_
