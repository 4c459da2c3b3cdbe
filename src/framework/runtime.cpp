#include "runtime.hpp"

#include <algorithm>
#include <thread>

namespace fw {

namespace {
std::size_t worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return std::max(2u, n == 0 ? 2u : n);
}
}  // namespace

Runtime::Runtime() : workers_(worker_count()), blocking_(64) {}

Runtime& Runtime::shared() {
  static Runtime* rt = new Runtime();  // never torn down: tasks may outlive main's scope
  return *rt;
}

}  // namespace fw
