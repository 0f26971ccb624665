#include "host/usable_cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"

namespace tarnfit::host {
namespace {

using testing::ScratchDir;

// A made-up /proc/self and cgroup tree: file name below the root -> content.
struct CgroupCase {
  // Printed when the case fails, as the loop over the cases has no trace of its own.
  const char* what;
  std::map<std::string, std::string> files;
  // Whole cores after rounding up; empty when the files set no limit, which is not the same as
  // zero.
  std::optional<unsigned> quota;
};

// In mountinfo the fourth field is the part of the hierarchy that is mounted and the fifth the
// mount point; the type follows the lone dash.
constexpr const char* kMountV2 = "30 24 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
// The memory mount comes first, so taking the first cgroup line instead of the one with the cpu
// controller would miss the quota.
constexpr const char* kMountV1 =
    "25 24 0:22 / /sys/fs/cgroup/memory rw shared:5 - cgroup cgroup rw,memory\n"
    "26 24 0:23 / /sys/fs/cgroup/cpu,cpuacct rw shared:6 - cgroup cgroup rw,cpu,cpuacct\n";

// Where several levels have a quota the least counts: 800000/100000 is 8 in the step but
// 300000/100000 is 3 in its parent, so 3. In the partial mount, the root /kube/pod1 is taken off
// /kube/pod1/c1, which leaves c1 below "/my cg" (\040 is an octal blank); its 4 gives way to the 2
// at the mount point.
std::vector<CgroupCase> cgroup_cases() {
  return {
      {"v2, no quota anywhere",
       {{"proc/self/cgroup", "0::/job/step\n"},
        {"proc/self/mountinfo", kMountV2},
        {"sys/fs/cgroup/job/step/cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/job/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2, a quota of one and a half CPUs rounds up",
       {{"proc/self/cgroup", "0::/job\n"},
        {"proc/self/mountinfo", kMountV2},
        {"sys/fs/cgroup/job/cpu.max", "150000 100000\n"}},
       2},
      {"v2, the tighter quota of a parent holds",
       {{"proc/self/cgroup", "0::/job/step\n"},
        {"proc/self/mountinfo", kMountV2},
        {"sys/fs/cgroup/job/step/cpu.max", "800000 100000\n"},
        {"sys/fs/cgroup/job/cpu.max", "300000 100000\n"}},
       3},
      {"v2 in a cgroup namespace: the path is / and the mount point holds the quota",
       {{"proc/self/cgroup", "0::/\n"},
        {"proc/self/mountinfo", kMountV2},
        {"sys/fs/cgroup/cpu.max", "100000 100000\n"}},
       1},
      {"v2, a mount of part of the hierarchy, with a blank in the mount point",
       {{"proc/self/cgroup", "0::/kube/pod1/c1\n"},
        {"proc/self/mountinfo", "30 24 0:26 /kube/pod1 /my\\040cg rw - cgroup2 cgroup2 rw\n"},
        {"my cg/c1/cpu.max", "400000 100000\n"},
        {"my cg/cpu.max", "200000 100000\n"}},
       2},
      {"v1, the CPU controller's quota",
       {{"proc/self/cgroup", "5:memory:/slurm/uid_1/job_7\n4:cpu,cpuacct:/slurm/uid_1/job_7\n"},
        {"proc/self/mountinfo", kMountV1},
        {"sys/fs/cgroup/cpu,cpuacct/slurm/uid_1/job_7/cpu.cfs_quota_us", "400000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/slurm/uid_1/job_7/cpu.cfs_period_us", "100000\n"}},
       4},
      {"v1, -1 is no quota",
       {{"proc/self/cgroup", "4:cpu,cpuacct:/user\n"},
        {"proc/self/mountinfo", kMountV1},
        {"sys/fs/cgroup/cpu,cpuacct/user/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu,cpuacct/user/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"no cgroup file system mounted",
       {{"proc/self/cgroup", "0::/job\n"}, {"proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"}},
       std::nullopt},
      {"cpu.max unreadable text",
       {{"proc/self/cgroup", "0::/job\n"}, {"proc/self/mountinfo", kMountV2}, {"sys/fs/cgroup/job/cpu.max", "lots\n"}},
       std::nullopt},
  };
}

TEST(UsableCores, TheCgroupQuotaOfEachLayout) {
  for (const CgroupCase& c : cgroup_cases()) {
    // A new directory for each case, so no file of an earlier layout can supply a quota to a later
    // one.
    const ScratchDir root;
    for (const auto& [name, content] : c.files) {
      const std::string path = root.file(name);
      // The names hold several directory levels, which must exist before the file can be written.
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      testing::write_file(path, content);
    }
    const CoreLimits limits = core_limits({root.path(), {}});
    EXPECT_EQ(limits.cgroup_quota, c.quota) << c.what;
    EXPECT_FALSE(limits.affinity) << c.what << ": a made-up tree has no affinity mask";
  }
}

TEST(UsableCores, TheEnvironmentsCountsAndTheLeastOfAllLimits) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::optional<unsigned> slurm, omp;
  };
  // A count is taken only from a whole positive number that fits: empty text, 0, -1, words,
  // trailing letters as in "2x" and 99999999999, too large for a 32-bit unsigned, all leave the
  // limit empty.
  const std::vector<Case> cases{
      {{}, std::nullopt, std::nullopt},
      {{{"SLURM_CPUS_PER_TASK", "3"}}, 3, std::nullopt},
      {{{"OMP_NUM_THREADS", "4,2"}}, std::nullopt, 4},  // nested levels: the outer one
      {{{"OMP_NUM_THREADS", "0"}, {"SLURM_CPUS_PER_TASK", ""}}, std::nullopt, std::nullopt},
      {{{"OMP_NUM_THREADS", "two"}, {"SLURM_CPUS_PER_TASK", "2x"}}, std::nullopt, std::nullopt},
      {{{"OMP_NUM_THREADS", "-1"}, {"SLURM_CPUS_PER_TASK", "99999999999"}}, std::nullopt, std::nullopt},
  };
  const ScratchDir empty_root;
  for (const Case& c : cases) {
    // Keeps an unset variable (nullopt) apart from one set to empty text. It refers to the current
    // case, so it must not outlive this pass of the loop.
    const auto variable = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.variables.find(name);
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    };
    const CoreLimits limits = core_limits({empty_root.path(), variable});
    EXPECT_EQ(limits.slurm, c.slurm) << ::testing::PrintToString(c.variables);
    EXPECT_EQ(limits.omp, c.omp) << ::testing::PrintToString(c.variables);
  }
  // The least limit wins, whichever field holds it: of 12, 6, 8 and 16 the quota's 6. An empty
  // field takes no part, rather than counting as zero.
  EXPECT_EQ(usable_cores({.affinity = 12, .cgroup_quota = 6, .slurm = 8, .omp = 16}), 6u);
  EXPECT_EQ(usable_cores({.affinity = 12, .cgroup_quota = std::nullopt, .slurm = 8, .omp = 3}), 3u);
  EXPECT_EQ(usable_cores({.affinity = 2, .cgroup_quota = 4, .slurm = 8, .omp = std::nullopt}), 2u);
  EXPECT_EQ(usable_cores({.affinity = std::nullopt, .cgroup_quota = std::nullopt, .slurm = 5, .omp = std::nullopt}),
            5u);
  EXPECT_GE(usable_cores(CoreLimits{}), 1u);  // no limit: the processors online
}

// The arguments are quota and period in the same unit: 100001/100000 is just over one CPU and
// gives 2. A negative quota or a zero period gives no value.
TEST(UsableCores, QuotasRoundUpAndNoQuotaIsNone) {
  EXPECT_EQ(cores_of_quota(100000, 100000), 1u);
  EXPECT_EQ(cores_of_quota(100001, 100000), 2u);
  EXPECT_EQ(cores_of_quota(50000, 100000), 1u);  // half a CPU: one thread
  EXPECT_EQ(cores_of_quota(1600000, 100000), 16u);
  EXPECT_FALSE(cores_of_quota(-1, 100000));
  EXPECT_FALSE(cores_of_quota(100000, 0));
}

// The real affinity mask of a thread, narrowed with sched_setaffinity: the
// count follows it.
TEST(UsableCores, FollowsTheAffinityMaskOfTheThread) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // The CPU numbers this thread may run on; they need not start at 0 or be consecutive, so the
  // narrowed mask is built from this list.
  std::vector<std::size_t> cpus;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  for (const std::size_t wanted : {std::size_t{1}, std::size_t{2}}) {
    // A machine or container that allows one CPU can't try a mask of two.
    if (cpus.size() < wanted) continue;
    std::optional<unsigned> seen;
    unsigned cores = 0;
    // On Linux the mask belongs to a thread, so narrowing it in a short-lived one leaves the
    // test's own thread as it was. The join comes before the results are read.
    std::thread([&] {
      cpu_set_t narrow;
      CPU_ZERO(&narrow);
      for (std::size_t i = 0; i < wanted; ++i) CPU_SET(cpus[i], &narrow);
      // On failure `seen` stays empty, and the comparison after the join fails.
      if (sched_setaffinity(0, sizeof narrow, &narrow) != 0) return;
      seen = core_limits({{}, {}}).affinity;
      cores = usable_cores(core_limits({{}, {}}));
    }).join();
    EXPECT_EQ(seen, wanted);
    EXPECT_GE(cores, 1u);
    // Only a bound, since another limit, such as a quota on the test machine, may be tighter than
    // the mask.
    EXPECT_LE(cores, wanted);
  }
}

}  // namespace
}  // namespace tarnfit::host
