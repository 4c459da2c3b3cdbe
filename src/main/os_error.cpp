#include "main/os_error.hpp"

#include <cstring>

namespace ostrilon {

std::string os_error_text(int err) {
  // strerrordesc_np ignores the locale, unlike strerror.
  const char* msg = strerrordesc_np(err);
  std::string text = msg ? msg : "Unknown error " + std::to_string(err);
  text += " (os error ";
  text += std::to_string(err);
  text += ')';
  return text;
}

}  // namespace ostrilon
