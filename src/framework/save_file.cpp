#include "save_file.hpp"

#include "atomic_write.hpp"

#include "text/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace fw {

namespace {

// The code point of the well-formed UTF-8 sequence of `len` bytes at s[i].
uint32_t code_point(std::string_view s, std::size_t i, int len) {
  auto b = [&](int k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  if (len == 1) return b(0);
  uint32_t cp = b(0) & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (b(k) & 0x3F);
  return cp;
}

bool is_control(uint32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Cuts `s` (valid UTF-8) to at most `max` bytes without splitting a character.
std::string_view cut_utf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = 0;
  while (end < s.size()) {
    std::size_t next = end + static_cast<std::size_t>(text::utf8_step(s, end));
    if (next > max) break;
    end = next;
  }
  return s.substr(0, end);
}

std::string error_text(int e) { return std::generic_category().message(e); }

}  // namespace

std::string clean_file_name(std::string_view suggested, std::string_view fallback) {
  std::string valid = text::utf8_lossy(suggested);
  std::string out;
  for (std::size_t i = 0; i < valid.size();) {
    int len = text::utf8_step(valid, i);
    uint32_t cp = code_point(valid, i, len);
    if (cp == '/')
      out.push_back('_');
    else if (!is_control(cp))
      out.append(valid, i, static_cast<std::size_t>(len));
    i += static_cast<std::size_t>(len);
  }
  std::string_view name = text::trim(out, " \t");
  // Dots and blanks in front go together: ". .bashrc" is as hidden as ".bashrc".
  name = text::trim_start(name, ". \t");
  if (name.empty()) return std::string(fallback);
  if (name.size() <= kMaxFileNameBytes) return std::string(name);
  // Too long: the extension stays (a short one, as file types have), the
  // stem gives way.
  std::string_view ext;
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && name.size() - dot <= 16) ext = name.substr(dot);
  std::string_view stem = name.substr(0, name.size() - ext.size());
  std::string cut(cut_utf8(stem, kMaxFileNameBytes - ext.size()));
  while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\t')) cut.pop_back();
  return cut + std::string(ext);
}

std::string save_file_atomically(const std::string& chosen, const std::string& source) {
  if (chosen.empty()) return error_text(ENOENT);
  int src = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return error_text(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } close_source{src};

  std::error_code e = copy_file_atomically(chosen, src);
  return e ? e.message() : "";
}

}  // namespace fw
