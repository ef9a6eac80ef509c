/*
 * Checks that a LogCapture holds the lines logged while it lives, each as "[area] text", whether
 * log_line or logf wrote them. One test nests two captures on a single thread; the other has
 * several threads log into one capture while the main thread queries it, then parses the collected
 * lines back.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace orlavine {
namespace {

TEST(Log, CaptureCollectsAreaAndTextWhileAlive) {
  log_line("sync", "antes da captura");
  std::vector<std::string> inner_lines;
  {
    LogCapture capture;
    log_line("folders", "remover sessão 20240501-093000-123: falhou");
    logf("detect", "{}: {}", "microfone do Teams", "ativo");
    {
      LogCapture inner;
      log_line("mcp", "ouvindo");
      // Copied out because inner ends with this block. The outer capture must hold this line too:
      // an inner capture adds a collector and takes nothing from the one around it.
      inner_lines = inner.lines();
    }
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "[folders] remover sessão 20240501-093000-123: falhou",
                                   "[detect] microfone do Teams: ativo",
                                   "[mcp] ouvindo",
                               }));
    EXPECT_TRUE(capture.contains("microfone do Teams"));
    EXPECT_TRUE(capture.contains("[folders] remover"));
    EXPECT_FALSE(capture.contains("antes da captura"));
  }
  EXPECT_EQ(inner_lines, std::vector<std::string>{"[mcp] ouvindo"});
  log_line("sync", "depois da captura");  // no capture left: must not crash
}

TEST(Log, LinesFromManyThreadsStayWholeAndAllArrive) {
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  LogCapture capture;
  {
    // Declared before writers, so it outlives them: the jthreads join at the end of this block,
    // and only then is the counter destroyed and the full set of lines read.
    std::atomic<int> finished{0};
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t, &finished] {
        for (int i = 0; i < kLines; ++i) logf("live", "canal {} linha {} {}", t, i, std::string(64, 'x'));
        ++finished;
      });
    }
    // Reading while the writers run must be safe as well.
    while (finished.load() < kThreads) {
      (void)capture.contains("nunca escrito");
      std::this_thread::yield();
    }
  }

  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    int t = -1;
    int i = -1;
    char tail[80] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "[live] canal %d linha %d %79s", &t, &i, tail), 3) << line;
    // Stops the test here on a bad number, since t indexes next below.
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(std::string(tail), std::string(64, 'x')) << line;
    // Each thread's lines keep their order.
    EXPECT_EQ(i, next[static_cast<size_t>(t)]) << line;
    next[static_cast<size_t>(t)] = i + 1;
  }
  EXPECT_TRUE(std::all_of(next.begin(), next.end(), [](int n) { return n == kLines; }));
}

}  // namespace
}  // namespace orlavine
