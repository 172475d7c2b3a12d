// Per-thread counters of this process from /proc/self/task: CPU time (schedstat), voluntary and
// involuntary context switches, and the thread's name, so load benchmarks can say which thread
// of the library costs what. Linux only. Any thread may sample; a sample is a plain value.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quorix::bench {

struct TaskSample {
  std::string name;
  std::uint64_t run_ns = 0;     // CPU time (schedstat), nanoseconds
  std::uint64_t voluntary = 0;  // sleeps that ended in a wake-up
  std::uint64_t involuntary = 0;
};
using TaskMap = std::map<int, TaskSample>;  // by thread id

TaskMap SampleTasks();

// CPU milliseconds per second of each thread name between two samples `seconds` apart (threads
// of one name add up; threads born in between count from zero), leaving out the thread ids in
// `excluded`.
std::map<std::string, double> CpuMsPerSecondByName(const TaskMap& before, const TaskMap& after,
                                                   double seconds,
                                                   const std::map<int, bool>& excluded = {});

}  // namespace quorix::bench
