#include "main/text.hpp"

#include <array>
#include <cstring>

namespace ostrilon {

namespace {

// Length of the valid UTF-8 sequence at s[i], or the negated length of its
// maximal invalid subpart (at least 1).
int utf8_step(std::string_view s, std::size_t i) {
  const auto b = static_cast<uint8_t>(s[i]);
  if (b < 0x80) return 1;
  int need;
  uint8_t lo = 0x80, hi = 0xbf;
  if (b >= 0xc2 && b <= 0xdf) need = 1;
  else if (b == 0xe0) { need = 2; lo = 0xa0; }
  else if (b >= 0xe1 && b <= 0xec) need = 2;
  else if (b == 0xed) { need = 2; hi = 0x9f; }
  else if (b >= 0xee && b <= 0xef) need = 2;
  else if (b == 0xf0) { need = 3; lo = 0x90; }
  else if (b >= 0xf1 && b <= 0xf3) need = 3;
  else if (b == 0xf4) { need = 3; hi = 0x8f; }
  else return -1;
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    const auto c = static_cast<uint8_t>(s[i + k]);
    if (c < lo || c > hi) return -k;
    lo = 0x80;
    hi = 0xbf;
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    int n = utf8_step(s, i);
    if (n > 0) {
      out.append(s.data() + i, static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    } else {
      out += "\xef\xbf\xbd";
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

bool utf8_valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII are the common case for text files; skip them 8 at a time.
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
    int n = utf8_step(s, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0f];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

std::string json_byte_array(const uint8_t* data, std::size_t size) {
  // Each byte is rendered once into a table; the answer is then one pass of
  // small copies into a buffer sized up front.
  struct Entry { char text[4]; uint8_t len; };
  static const std::array<Entry, 256> table = [] {
    std::array<Entry, 256> t{};
    for (int v = 0; v < 256; ++v) {
      Entry e{};
      std::string d = std::to_string(v) + ",";
      std::memcpy(e.text, d.data(), d.size());
      e.len = static_cast<uint8_t>(d.size());
      t[v] = e;
    }
    return t;
  }();
  std::string out;
  out.resize(size * 4 + 2);
  char* p = out.data();
  *p++ = '[';
  for (std::size_t i = 0; i < size; ++i) {
    const Entry& e = table[data[i]];
    std::memcpy(p, e.text, 4);
    p += e.len;
  }
  if (size > 0) --p;  // drop the last comma
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

}  // namespace ostrilon
