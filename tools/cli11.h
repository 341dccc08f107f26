// CLI11, the command-line parser of every tool. Include it through this header: GCC's
// -Wnull-dereference reports a false positive inside CLI11's string splitting when inlined at -O2,
// which this silences for CLI11's own code only.
#ifndef ZK_TOOLS_CLI11_H_
#define ZK_TOOLS_CLI11_H_

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif
#include <CLI/CLI.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // ZK_TOOLS_CLI11_H_
