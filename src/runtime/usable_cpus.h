// How many CPUs this process may use, for sizing its threads. Counting the
// machine's cores oversubscribes a process pinned to a few of them, or a
// container given a share of them: its threads then wait on each other.
#ifndef QUILLMARK_RUNTIME_USABLE_CPUS_H_
#define QUILLMARK_RUNTIME_USABLE_CPUS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark {

// The CPUs the calling thread's affinity mask allows (a process pinned as a
// whole: every thread's), or fewer where the process's cgroup, or one above
// it, grants less CPU time (cgroup v2 cpu.max; v1 cpu.cfs_quota_us over
// cpu.cfs_period_us). A fraction of a CPU counts as a whole one; at least
// 1. Read afresh on each call.
unsigned UsableCpus();

// A file's text, or nullopt when it can't be read.
using ReadTextFile = std::function<std::optional<std::string>(const std::string& path)>;

// UsableCpus from `affinity` CPUs in the mask and the files `read` gives:
// /proc/self/cgroup, /proc/self/mountinfo and the cgroups' own.
unsigned UsableCpus(unsigned affinity, const ReadTextFile& read);

// The whole CPUs a cgroup v2 cpu.max grants ("150000 100000": 2), nullopt
// for "max" or text not of that form.
std::optional<unsigned> CpuMaxLimit(std::string_view cpu_max);
// The same of cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us (a quota of
// -1: none).
std::optional<unsigned> CfsQuotaLimit(std::string_view quota_us, std::string_view period_us);

}  // namespace quillmark

#endif  // QUILLMARK_RUNTIME_USABLE_CPUS_H_
