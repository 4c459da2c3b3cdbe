// What every libcurl user in the program shares: the library's process-wide setup, done once
// (curl_global_init must not run on two threads at once, so one flag serves all callers),
// and the trimming of header lines as they arrive, line ending included.
#pragma once

#include "text/text.hpp"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

namespace fw {

inline void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

inline std::string_view trim_header(std::string_view s) {
  return text::trim_end(text::trim_start(s, " \t"), " \t\r\n");
}

}  // namespace fw
