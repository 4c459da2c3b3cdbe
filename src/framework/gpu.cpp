#include "gpu.hpp"

#include <filesystem>
#include <system_error>

namespace fw {

bool has_graphics_device(const std::string& dev) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(fs::path(dev) / "nvidia0", ec)) return true;
  for (fs::directory_iterator it(fs::path(dev) / "dri", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind("card", 0) == 0 || name.rfind("renderD", 0) == 0) return true;
  }
  return false;
}

}  // namespace fw
