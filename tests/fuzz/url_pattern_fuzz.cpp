// fuzz-sources: src/framework/url_pattern.cpp src/text/text.cpp
//
// Feeds arbitrary text to the URL-pattern compiler, the URL parser and the
// matcher. The first line of the input is taken as a pattern, the rest as a
// URL, so the fuzzer explores both sides and their combination; the fixed
// application scope is also tried on every input.
#include "framework/url_pattern.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t nl = text.find('\n');
  std::string_view pattern = text.substr(0, nl);
  std::string_view url = nl == std::string_view::npos ? text : text.substr(nl + 1);

  static const fw::CompiledScope app_scope(fw::UrlScope{
      {"https://a.example/**", "http://localhost:*/**", "http://127.0.0.1:*/**", "https://*/*", "http://*/*"}, {}});
  (void)app_scope.allows(url);
  (void)app_scope.allows(text);

  auto parsed = fw::parse_url(url);
  if (auto p = fw::UrlPattern::compile(pattern)) {
    for (int c = 0; c < fw::UrlPattern::kCount; ++c) (void)p->component(fw::UrlPattern::Component(c));
    if (parsed) (void)p->matches(*parsed);
    if (auto self = fw::parse_url(pattern)) (void)p->matches(*self);
  }
  return 0;
}
