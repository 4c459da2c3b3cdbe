// What every libcurl user in the program shares: the library's process-wide setup, done once
// (curl_global_init must not run on two threads at once, so one flag serves all callers),
// and the trimming of header lines as they arrive, line ending included.
#pragma once

#include <curl/curl.h>

#include <mutex>
#include <string_view>

namespace fw {

inline void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

inline std::string_view trim_header(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace fw
