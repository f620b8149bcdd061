#pragma once
// What the benchmarks share: the memory of a process tree, timings, rounds of a comparison in
// A,B,B,A order, medians and spreads, the way out when a driven process fails, and the BENCH
// lines scripts/bench gathers into its table.
#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// Anonymous memory (heap, stacks, JIT code) is the process's own and does not move with what
// other programs share with it; PSS does.
struct Memory {
  long rss_kib = 0, pss_kib = 0, anonymous_kib = 0;
  int processes = 0;
  // Each process's name with its anonymous memory, for telling where it goes.
  std::vector<std::pair<std::string, long>> anonymous_by_process;
};

// "name 12 MiB, name 80 MiB": the anonymous memory of each process.
inline std::string by_process(const Memory& m) {
  std::string out;
  for (const auto& [name, kib] : m.anonymous_by_process)
    out += (out.empty() ? "" : ", ") + name + " " + std::to_string(kib / 1024) + " MiB";
  return out;
}

inline long smaps_field(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// The process and every descendant of it (WebKit's web and network processes).
inline std::vector<pid_t> tree_pids(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      parent[pid] = ppid;
    }
    closedir(proc);
  }
  std::vector<pid_t> out;
  for (auto [pid, ppid] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
    if (p == root) out.push_back(pid);
  }
  return out;
}

inline Memory tree_memory(pid_t root) {
  Memory m;
  for (pid_t pid : tree_pids(root)) {
    m.rss_kib += smaps_field(pid, "Rss:");
    m.pss_kib += smaps_field(pid, "Pss:");
    const long anonymous = smaps_field(pid, "Anonymous:");
    m.anonymous_kib += anonymous;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    m.anonymous_by_process.emplace_back(name, anonymous);
    ++m.processes;
  }
  return m;
}

// utime + stime of one process, in clock ticks (0 once it is gone).
inline long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int i = 0; i < 11; ++i) rest >> field;  // state … cmajflt
  long utime = 0, stime = 0;
  rest >> utime >> stime;
  return utime + stime;
}

// Milliseconds from `start` until now on the steady clock.
inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Ends a benchmark that cannot go on: what went wrong, then the log of the process it drove.
template <class Process>
[[noreturn]] void fail(const char* program, const std::string& what, const Process& process) {
  std::fprintf(stderr, "%s: %s\n%s\n", program, what.c_str(), process.log().c_str());
  std::exit(1);
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Both sides of a comparison, round by round: ours[i] and reference[i] were taken in round i.
struct Rounds {
  std::vector<double> ours, reference;
  // Each round's ratio: ours over the reference (`inverse`: the reference over ours, for speeds).
  std::vector<double> ratios(bool inverse = false) const {
    std::vector<double> out;
    for (size_t i = 0; i < ours.size() && i < reference.size(); ++i)
      out.push_back(inverse ? reference[i] / ours[i] : ours[i] / reference[i]);
    return out;
  }
};

// Runs `rounds` rounds of both sides, each round `parts` measurements of each side in turns
// (A,B,B,A,A,B… from the round's first side; every other round starts with the reference, so
// that neither side always follows the other), each measurement in ms (negative: it failed, and
// so does the comparison); a round's figure of a side is the median of its parts. With several
// parts, both sides of a round meet the same moments of a neighbour's load, which a round of one
// side's parts followed by the other's would not.
inline bool compare_in_parts(int rounds, int parts, const std::function<double()>& ours,
                             const std::function<double()>& reference, Rounds& into) {
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> our_parts, reference_parts;
    for (int turn = 0; turn < 2 * parts; ++turn) {
      // Turns 0,3,4,7,8… go to the round's first side.
      const bool first_side = (turn % 4 == 0) || (turn % 4 == 3);
      const bool reference_turn = first_side == (round % 2 == 1);
      const double value = reference_turn ? reference() : ours();
      if (value < 0) return false;
      (reference_turn ? reference_parts : our_parts).push_back(value);
    }
    into.ours.push_back(median(our_parts));
    into.reference.push_back(median(reference_parts));
  }
  return true;
}

// Rounds of one measurement of each side, in the order A,B,B,A,A,B… (see compare_in_parts).
inline bool compare(int rounds, const std::function<double()>& ours, const std::function<double()>& reference,
                    Rounds& into) {
  return compare_in_parts(rounds, 1, ours, reference, into);
}

// The spread of per-round ratios: "min–max".
inline std::string spread(const std::vector<double>& ratios) {
  if (ratios.empty()) return "–";
  auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.2f–%.2f×", *low, *high);
  return text;
}

inline std::string figure(double value, const char* unit, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
  return text;
}

// One line of the table: now against its reference (lower is better), the median ratio with
// the spread of the per-round ratios, and the target ratio.
inline void line(const std::string& what, const std::string& now, const std::string& reference, double ratio,
                 const std::vector<double>& ratios, double target, FILE* to = stdout) {
  std::fprintf(to, "BENCH\t%s\t%s\t%s\t%.2f×\t≤ %.3g×\t%s\n", what.c_str(), now.c_str(), reference.c_str(), ratio,
               target, spread(ratios).c_str());
  std::fflush(to);
}

}  // namespace bench
