#include "os_error.hpp"

#include <cstring>

namespace fw {

std::string os_error_message(int err) {
  // strerrordesc_np ignores the locale, unlike strerror.
  const char* msg = strerrordesc_np(err);
  return msg ? std::string(msg) : "Unknown error " + std::to_string(err);
}

std::string os_error_text(int err) {
  std::string text = os_error_message(err);
  text += " (os error ";
  text += std::to_string(err);
  text += ')';
  return text;
}

}  // namespace fw
