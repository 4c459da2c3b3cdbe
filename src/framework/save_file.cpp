#include "save_file.hpp"

#include "atomic_write.hpp"
#include "os_error.hpp"

#include "text/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace fw {

namespace {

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

}  // namespace

std::string clean_file_name(std::string_view suggested, std::string_view fallback) {
  std::string valid = text::utf8_lossy(suggested);
  std::string out;
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t at = i;
    uint32_t cp = text::utf8_next(valid, i);
    if (cp == '/')
      out.push_back('_');
    else if (!is_control(cp))
      out.append(valid, at, i - at);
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

Result<void> save_file_atomically(const std::string& chosen, const std::string& source) {
  // The message alone: the dialog puts it after its own sentence.
  auto failed = [](int err) { return fail(os_error_message(err), err); };
  if (chosen.empty()) return failed(ENOENT);
  int src = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return failed(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } close_source{src};

  if (std::error_code e = copy_file_atomically(chosen, src)) return failed(e.value());
  return {};
}

}  // namespace fw
