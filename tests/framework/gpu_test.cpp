#include "framework/gpu.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(GraphicsDevice, FoundByItsDeviceNode) {
  struct Case {
    std::vector<std::string> nodes;
    bool found;
  };
  const Case cases[] = {
      {{}, false},
      {{"dri/"}, false},
      {{"dri/by-path/"}, false},
      {{"dri/card0"}, true},
      {{"dri/renderD128"}, true},
      {{"nvidia0"}, true},
      {{"nvidiactl", "fb0"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    fs::path dev = fs::temp_directory_path() / ("gpu-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::create_directories(dev);
    for (const std::string& node : c.nodes) {
      if (node.ends_with("/")) {
        fs::create_directories(dev / node);
      } else {
        fs::create_directories((dev / node).parent_path());
        std::ofstream(dev / node).put('x');
      }
    }
    EXPECT_EQ(fw::has_graphics_device(dev.string()), c.found) << (c.nodes.empty() ? "(none)" : c.nodes[0]);
    fs::remove_all(dev);
  }
  EXPECT_FALSE(fw::has_graphics_device("/no/such/dev/folder"));
}

}  // namespace
