// Memory after a storm of large malformed calls: what the calls freed goes
// back to the system instead of staying with the allocator.
#include "main/memory.hpp"
#include "main/dispatch.hpp"
#include "support/fake_app.hpp"
#include "workspace_fixture.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace ostrilon;
using namespace ostrilon::testing;

namespace {

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

class CountingResolver : public fw::Resolver {
 public:
  explicit CountingResolver(std::atomic<int>& done) : done_(done) {}
  void resolve(std::string) override { ++done_; }
  void reject(std::string) override { ++done_; }

 private:
  std::atomic<int>& done_;
};

}  // namespace

TEST_F(TempHome, MemoryComesBackAfterAStormOfLargeCalls) {
  tune_allocator();  // as the host does at start-up
  fw::testing::FakeApp app(state_);
  const std::string big(50'000'000, 'a');
  auto padded = [](std::size_t n) { return "{\"path\":7,\"pad\":\"" + std::string(n, 'b') + "\"}"; };
  std::vector<std::string> shapes = {
      "{\"path\":7,\"pad\":\"" + big + "\"}",  // refused by the decoder
      "{\"path\":\"" + big + "\"}",            // refused as too long a path
  };
  for (std::size_t n = 100'000; n < 40'000'000; n = n * 3 / 2) shapes.push_back(padded(n));
  std::atomic<int> done{0};
  const std::size_t before = resident_bytes();
  int sent = 0;
  for (int round = 0; round < 4; ++round) {
    for (const auto& args : shapes) {
      for (int i = 0; i < 4; ++i) {  // several at once, on different workers
        fw::Invocation inv;
        inv.command = "read_file";
        inv.payload.json_text = args;
        inv.resolver = std::make_shared<CountingResolver>(done);
        inv.app = &app;
        ASSERT_TRUE(dispatch_command(inv));
        ++sent;
      }
      while (done < sent - 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  while (done < sent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The trims run on the blocking pool right after the calls.
  std::size_t after = resident_bytes();
  for (int i = 0; i < 100 && after > before + (200u << 20); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = resident_bytes();
  }
  EXPECT_LT(after, before + (200u << 20)) << "grew by " << ((after - before) >> 20) << " MB";
}
