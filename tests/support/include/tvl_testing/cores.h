#pragma once

#include <sched.h>

#include <vector>

namespace tvl_testing {

// The cores the calling thread may run on, lowest first; empty where the
// system does not say.
inline std::vector<int> cores_to_run_on() {
  cpu_set_t all;
  CPU_ZERO(&all);
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof(all), &all) != 0) return cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) cores.push_back(cpu);
  }
  return cores;
}

}  // namespace tvl_testing
