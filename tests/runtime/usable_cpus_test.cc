#include "runtime/usable_cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <map>
#include <optional>
#include <string>
#include <thread>

namespace quillmark {
namespace {

TEST(UsableCpusTest, ReadsCpuMax) {
  const struct {
    const char* text;
    std::optional<unsigned> cpus;
  } cases[] = {
      {"max 100000\n", std::nullopt},
      {"200000 100000\n", 2},
      {"150000 100000\n", 2},  // a part of a CPU is a whole one
      {"50000 100000\n", 1},
      {"1000000 100000", 10},
      {"100000\n", std::nullopt},  // no period
      {"0 100000\n", std::nullopt},
      {"many 100000\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CpuMaxLimit(c.text), c.cpus) << c.text;
}

TEST(UsableCpusTest, ReadsCfsQuota) {
  const struct {
    const char* quota;
    const char* period;
    std::optional<unsigned> cpus;
  } cases[] = {
      {"-1\n", "100000\n", std::nullopt}, {"300000\n", "100000\n", 3},
      {"250000\n", "100000\n", 3},        {"20000\n", "100000\n", 1},
      {"300000\n", "0\n", std::nullopt},  {"\n", "100000\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CfsQuotaLimit(c.quota, c.period), c.cpus) << c.quota << " / " << c.period;
  }
}

constexpr const char* kUnifiedMount =
    "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";
constexpr const char* kHybridMounts =
    "25 24 0:22 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755\n"
    "33 25 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "34 25 0:30 / /sys/fs/cgroup/cpuset rw,nosuid shared:10 - cgroup cgroup rw,cpuset\n"
    "35 25 0:31 / /sys/fs/cgroup/unified rw,nosuid shared:11 - cgroup2 cgroup2 rw\n";

// Each case is the machine as the process sees it: the files it can read.
TEST(UsableCpusTest, TakesTheSmallestLimitOfTheMaskAndTheGroups) {
  const struct {
    const char* name;
    unsigned affinity;
    std::map<std::string, std::string> files;
    unsigned cpus;
  } cases[] = {
      {"no cgroup files", 8, {}, 8},
      {"a v2 container",
       15,
       {{"/proc/self/cgroup", "0::/\n"},
        {"/proc/self/mountinfo", kUnifiedMount},
        {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
       2},
      {"a v2 service under a limited slice",
       15,
       {{"/proc/self/cgroup", "0::/system.slice/quillmark.service\n"},
        {"/proc/self/mountinfo", kUnifiedMount},
        {"/sys/fs/cgroup/system.slice/quillmark.service/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/system.slice/cpu.max", "300000 100000\n"},
        {"/sys/fs/cgroup/cpu.max", "max 100000\n"}},
       3},
      {"the group's own limit below its parent's",
       15,
       {{"/proc/self/cgroup", "0::/a/b\n"},
        {"/proc/self/mountinfo", kUnifiedMount},
        {"/sys/fs/cgroup/a/b/cpu.max", "100000 100000\n"},
        {"/sys/fs/cgroup/a/cpu.max", "400000 100000\n"}},
       1},
      {"a mask narrower than the quota",
       2,
       {{"/proc/self/cgroup", "0::/\n"},
        {"/proc/self/mountinfo", kUnifiedMount},
        {"/sys/fs/cgroup/cpu.max", "400000 100000\n"}},
       2},
      {"v2 without limits",
       6,
       {{"/proc/self/cgroup", "0::/user.slice\n"},
        {"/proc/self/mountinfo", kUnifiedMount},
        {"/sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}},
       6},
      {"v1 beside an empty v2",
       15,
       {{"/proc/self/cgroup", "4:cpuset:/\n3:cpu,cpuacct:/batch\n0::/batch\n"},
        {"/proc/self/mountinfo", kHybridMounts},
        {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "250000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       3},
      {"a v1 container: the mount shows the process's own group",
       15,
       {{"/proc/self/cgroup", "3:cpu,cpuacct:/docker/f00d\n"},
        {"/proc/self/mountinfo",
         "40 30 0:29 /docker/f00d /sys/fs/cgroup/cpu,cpuacct ro - cgroup cgroup rw,cpu,cpuacct\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       1},
      {"a group outside the mount's root reads the mount's own",
       15,
       {{"/proc/self/cgroup", "0::/../elsewhere\n"},
        {"/proc/self/mountinfo", kUnifiedMount},
        {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
       2},
      {"a mount point with a space",
       15,
       {{"/proc/self/cgroup", "0::/\n"},
        {"/proc/self/mountinfo", "30 24 0:26 / /cg\\040two rw - cgroup2 cgroup2 rw\n"},
        {"/cg two/cpu.max", "100000 100000\n"}},
       1},
      {"a v1 cpu hierarchy that isn't mounted",
       15,
       {{"/proc/self/cgroup", "3:cpu,cpuacct:/\n"},
        {"/proc/self/mountinfo", kUnifiedMount},
        {"/cpu.cfs_quota_us", "100000\n"},
        {"/cpu.cfs_period_us", "100000\n"}},
       15},
  };
  for (const auto& c : cases) {
    const auto read = [&c](const std::string& path) -> std::optional<std::string> {
      auto it = c.files.find(path);
      if (it == c.files.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(UsableCpus(c.affinity, read), c.cpus) << c.name;
  }
}

// On this machine, through the real calls: a thread pinned to one CPU may
// use one.
TEST(UsableCpusTest, CountsTheCallingThreadsMask) {
  EXPECT_GE(UsableCpus(), 1u);
  unsigned pinned = 0;
  std::thread([&pinned] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (sched_setaffinity(0, sizeof(set), &set) != 0) return;
    pinned = UsableCpus();
  }).join();
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace quillmark
