// How many rounds a host benchmark measures: its own number, or one when
// OSTRILON_BENCH_QUICK is set (bench/run-all --quick: every benchmark runs
// once so that none goes stale, and no figure is judged).
#pragma once

#include <cstdlib>

inline bool bench_quick() {
  const char* q = std::getenv("OSTRILON_BENCH_QUICK");
  return q && *q && *q != '0';
}

inline int bench_rounds(int normal) { return bench_quick() ? 1 : normal; }
