/*
 * Reads the name, CPU time and context switches of this process's threads from procfs into a map,
 * and turns two such maps into CPU rates by thread name. Callers sample before and after the
 * measured interval; the functions share no state.
 */
#include "task_counters.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorix::bench {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TaskMap SampleTasks() {
  TaskMap tasks;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return tasks;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int tid = std::atoi(entry->d_name);
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    TaskSample sample;
    sample.name = ReadText(base + "/comm");
    while (!sample.name.empty() && sample.name.back() == '\n') sample.name.pop_back();
    // Takes only the first schedstat field. If the thread has exited and the file can't be read,
    // the field keeps its zero.
    std::istringstream(ReadText(base + "/schedstat")) >> sample.run_ns;
    std::istringstream status(ReadText(base + "/status"));
    for (std::string line; std::getline(status, line);) {
      // Matches only at position 0, so the "nonvoluntary" line can't land here; 24 and 27 are the
      // prefix lengths.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        sample.voluntary = std::strtoull(line.c_str() + 24, nullptr, 10);
      } else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        sample.involuntary = std::strtoull(line.c_str() + 27, nullptr, 10);
      }
    }
    tasks[tid] = sample;
  }
  closedir(dir);
  return tasks;
}

std::map<std::string, double> CpuMsPerSecondByName(const TaskMap& before, const TaskMap& after,
                                                   double seconds,
                                                   const std::map<int, bool>& excluded) {
  std::map<std::string, double> by_name;
  if (seconds <= 0) return by_name;
  // Threads that ended before the second sample aren't counted.
  for (const auto& [tid, end] : after) {
    if (excluded.count(tid) != 0) continue;
    std::uint64_t start = 0;
    if (auto found = before.find(tid); found != before.end()) start = found->second.run_ns;
    // From 500,000,000 to 1,500,000,000 ns over 2 s adds 500.
    by_name[end.name] += static_cast<double>(end.run_ns - start) / 1e6 / seconds;
  }
  return by_name;
}

}  // namespace quorix::bench
