// The benchmark table: rounds of a comparison in A,B,B,A order, the spread of the per-round
// ratios on each BENCH line, and scripts/bench's table with its columns, run on a program that
// prints such lines (and one that fails).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::stringstream in(row);
  std::string cell;
  std::getline(in, cell, '|');  // before the first bar
  while (std::getline(in, cell, '|')) {
    const auto first = cell.find_first_not_of(' ');
    const auto last = cell.find_last_not_of(' ');
    out.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  if (!out.empty() && out.back().empty()) out.pop_back();  // after the last bar
  return out;
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

TEST(BenchTable, RoundsAlternateAndEveryRowCarriesItsSpreadInTheTable) {
  // Ours takes 10 ms a round; the reference 10, 5, 20 and 8 ms: ratios 1, 2, 0.5 and 1.25.
  std::string order;
  const double references[] = {10, 5, 20, 8};
  int reference_round = 0;
  bench::Rounds rounds;
  ASSERT_TRUE(bench::compare(
      4, [&] { order += 'A'; return 10.0; }, [&] { order += 'B'; return references[reference_round++]; }, rounds));
  EXPECT_EQ(order, "ABBAABBA");
  EXPECT_EQ(rounds.ratios(), (std::vector<double>{1, 2, 0.5, 1.25}));
  EXPECT_EQ(bench::spread(rounds.ratios(true)), "0.50–2.00×");
  // A failed measurement ends the comparison.
  bench::Rounds failed;
  EXPECT_FALSE(bench::compare(2, [] { return -1.0; }, [] { return 1.0; }, failed));

  const fs::path dir = fs::temp_directory_path() / ("bench-table-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path lines = dir / "lines.txt";
  {
    FILE* to = std::fopen(lines.c_str(), "w");
    ASSERT_NE(to, nullptr);
    std::fputs("context the table leaves out\n", to);
    const double ours = bench::median(rounds.ours), reference = bench::median(rounds.reference);
    bench::line("warm thing", bench::figure(ours, "ms", 1), "bare thing: " + bench::figure(reference, "ms", 1),
                ours / reference, rounds.ratios(), 1.2, to);
    bench::line("slow thing", "30 ms", "10 ms", 3.0, {2.5, 3.5}, 1.2, to);
    std::fclose(to);
  }
  const std::string programs = "table - cat " + lines.string() + "\nbroken - false\n";
  const std::string out =
      run("cd " SV_SOURCE_DIR " && SORVANTA_BENCH_PROGRAMS='" + programs + "' scripts/bench " + dir.string() + " 2>/dev/null");
  std::vector<std::vector<std::string>> table;
  std::stringstream in(out);
  for (std::string row; std::getline(in, row);)
    if (row.rfind("|", 0) == 0) table.push_back(cells(row));
  fs::remove_all(dir);

  ASSERT_EQ(table.size(), 5u) << out;
  EXPECT_EQ(table[0], (std::vector<std::string>{"what", "now", "reference", "ratio", "spread", "target", "met"}));
  EXPECT_EQ(table[2], (std::vector<std::string>{"warm thing", "10.0 ms", "bare thing: 9.0 ms", "1.11×",
                                                 "0.50–2.00×", "≤ 1.2×", "yes"}));
  EXPECT_EQ(table[3], (std::vector<std::string>{"slow thing", "30 ms", "10 ms", "3.00×", "2.50–3.50×", "≤ 1.2×", "no"}));
  ASSERT_EQ(table[4].size(), 7u) << out;
  EXPECT_EQ(table[4][0], "broken");
  EXPECT_EQ(table[4][6], "no");
}

// Anonymous memory is counted beside PSS: this process has a heap of its own.
TEST(BenchTable, TreeMemoryCountsAnonymousMemory) {
  std::vector<char> held(32 << 20, 1);
  const bench::Memory m = bench::tree_memory(getpid());
  EXPECT_GE(m.processes, 1);
  EXPECT_GT(m.anonymous_kib, 32 * 1024);
  EXPECT_LE(m.anonymous_kib, m.rss_kib);
  EXPECT_GT(m.pss_kib, 0);
  EXPECT_EQ(held[held.size() / 2], 1);
}

}  // namespace
