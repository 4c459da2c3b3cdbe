#include "main/uuid.hpp"

#include "framework/os_error.hpp"
#include "text/text.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

namespace ostrilon {

std::string format_uuid_v4(std::array<uint8_t, 16> b) {
  // The high nibble of byte 6 becomes 4 and the top bits of byte 8 become 10: 0xff turns into 0x4f
  // and 0xbf.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += text::kHexDigits[b[i] >> 4];
    out += text::kHexDigits[b[i] & 0x0f];
  }
  return out;
}

fw::Result<std::string> random_uuid_v4() {
  std::array<uint8_t, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fw::os_fail(errno);
    }
    got += static_cast<std::size_t>(n);
  }
  return format_uuid_v4(bytes);
}

}  // namespace ostrilon
