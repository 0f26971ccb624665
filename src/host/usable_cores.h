// The cores this process may use: the least of its affinity mask, the CPU
// quota of its control group (cgroup v2 cpu.max or v1 cpu.cfs_quota_us, at
// every level up to the root), SLURM_CPUS_PER_TASK and OMP_NUM_THREADS.
// Every program's default number of threads and the Python module's come from
// here, so that a 1-CPU job of a scheduler does not start a thread per core of
// the node.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tarnfit::host {

// Each limit that applies, or nothing where it does not.
struct CoreLimits {
  std::optional<unsigned> affinity;      // CPUs in the affinity mask of the calling thread
  std::optional<unsigned> cgroup_quota;  // quota / period, rounded up, of the tightest level
  std::optional<unsigned> slurm;         // SLURM_CPUS_PER_TASK
  std::optional<unsigned> omp;           // OMP_NUM_THREADS (its first number)
};

// Where the limits are read: the file system below `root` (empty: the real
// one, and then the affinity mask too; tests give a tree of proc/self/cgroup,
// proc/self/mountinfo and the cgroup files) and the environment through
// `variable`.
struct HostView {
  std::string root;
  std::function<std::optional<std::string>(const char*)> variable;
};

// The environment of this process.
std::optional<std::string> environment_variable(const char* name);

// The limits that apply to this process.
CoreLimits core_limits(const HostView& view = {{}, environment_variable});

// The least of the limits; without any, the processors online. At least 1.
unsigned usable_cores(const CoreLimits& limits);
unsigned usable_cores();

// A count from an environment variable: a whole number of at least 1 at its
// start (OMP_NUM_THREADS may be a list, "4,2"), or nothing.
std::optional<unsigned> count_from_text(const std::string& text);

// The cores of a CPU quota: `quota` over `period` microseconds, rounded up.
std::optional<unsigned> cores_of_quota(long long quota, long long period);

}  // namespace tarnfit::host
