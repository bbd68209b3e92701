// Wall-time runner for tools/bench_display.sh: runs several commands in
// alternating rounds and prints, for each command, "median I NS" (its median
// wall time in nanoseconds) and, for each pair, "ratio I J R": the median over
// the rounds of I's time divided by J's in the same round. Pairing the runs
// of a round cancels the drift of a busy machine's load.
//
// When allowed (root or CAP_SYS_NICE), the runner and the runs it starts
// take the real-time FIFO class, so that on a machine busy with other work
// a run's wall time is its own and not its wait for a processor; the first
// line of output says "scheduling fifo" or "scheduling normal".
//
// Usage: bench_spawn ROUNDS OUTFILE CMD1... [';' CMD2...]...
// Each run gets /dev/null as standard input and standard error and OUTFILE,
// truncated, as standard output. Each round runs the commands in a fresh
// random order (fixed seed), so that no command always runs right after the
// same other one. A run that fails (exit status not 0) stops the benchmark.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

extern char** environ;

namespace {

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// One run of argv; its wall time from spawn to reaped exit.
long long RunOnce(char* const* argv, const char* outfile) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outfile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  long long start = NowNs();
  int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) {
    std::fprintf(stderr, "bench_spawn: cannot start %s: %s\n", argv[0], std::strerror(err));
    std::exit(1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  long long end = NowNs();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_spawn: %s failed (status %d)\n", argv[0], status);
    std::exit(1);
  }
  return end - start;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t m = v.size();
  return m % 2 ? v[m / 2] : (v[m / 2 - 1] + v[m / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_spawn ROUNDS OUTFILE CMD... [';' CMD...]...\n");
    return 2;
  }
  int rounds = std::atoi(argv[1]);
  if (rounds < 1) {
    std::fprintf(stderr, "bench_spawn: ROUNDS must be at least 1\n");
    return 2;
  }
  const char* outfile = argv[2];
  std::vector<std::vector<char*>> commands(1);
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], ";") == 0) {
      commands.emplace_back();
      continue;
    }
    commands.back().push_back(argv[i]);
  }
  for (auto& c : commands) {
    if (c.empty()) {
      std::fprintf(stderr, "bench_spawn: empty command\n");
      return 2;
    }
    c.push_back(nullptr);
  }
  sched_param fifo{};
  fifo.sched_priority = 10;
  bool realtime = sched_setscheduler(0, SCHED_FIFO, &fifo) == 0;
  std::printf("scheduling %s\n", realtime ? "fifo" : "normal");
  size_t n = commands.size();
  // Warm the page cache and the binaries first.
  for (int w = 0; w < 3; ++w)
    for (auto& c : commands) RunOnce(c.data(), outfile);
  std::vector<std::vector<double>> times(n);
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 random(12345);
  for (int r = 0; r < rounds; ++r) {
    std::shuffle(order.begin(), order.end(), random);
    for (size_t i : order) times[i].push_back(static_cast<double>(RunOnce(commands[i].data(), outfile)));
  }
  for (size_t i = 0; i < n; ++i) std::printf("median %zu %.0f\n", i, Median(times[i]));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      std::vector<double> ratios;
      for (int r = 0; r < rounds; ++r) ratios.push_back(times[i][r] / times[j][r]);
      std::printf("ratio %zu %zu %.4f\n", i, j, Median(ratios));
    }
  return 0;
}
