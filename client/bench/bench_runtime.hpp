// The one runtime every client benchmark runs its tasks on, started once with
// the application's pool sizes and kept for the whole run.
#pragma once

#include "zorvic/runtime.hpp"

namespace zorvic::bench {

inline Runtime& bench_runtime() {
  static Runtime* rt = [] {
    auto* r = new Runtime(4, 8);  // the application's pool sizes
    (void)r->start();
    return r;
  }();
  return *rt;
}

}  // namespace zorvic::bench
