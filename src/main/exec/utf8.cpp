/*
 * Decodes UTF-8 that may arrive split at any byte, keeping an unfinished sequence in the object's
 * fields between feed calls. feed copies valid text through and puts three replacement bytes in
 * place of each invalid subsequence; finish must follow the last feed so that a truncated tail is
 * counted too. A null output string skips only the appending, so the returned length is the same
 * either way.
 */
#include "main/exec/utf8.hpp"

#include <cstring>

namespace ostrilon::text {

namespace {
constexpr char kReplacement[] = "\xEF\xBF\xBD";
}

std::size_t Utf8Lossy::emit_replacement(std::string* out) {
  if (out) out->append(kReplacement, 3);
  return 3;
}

std::size_t Utf8Lossy::feed(const uint8_t* p, std::size_t n, std::string* out) {
  std::size_t produced = 0;
  std::size_t i = 0;
  while (i < n) {
    if (needed_ == 0) {
      // Long runs of ASCII are the common case (and all of /dev/zero).
      std::size_t start = i;
      while (i + 32 <= n) {
        uint64_t w[4];
        std::memcpy(w, p + i, 32);
        // A set high bit marks a non-ASCII byte somewhere in the block; the narrower loops below
        // then find where the run ends.
        if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
        i += 32;
      }
      while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) break;
        i += 8;
      }
      while (i < n && p[i] < 0x80) ++i;
      if (i > start) {
        if (out) out->append(reinterpret_cast<const char*>(p + start), i - start);
        produced += i - start;
      }
      if (i == n) break;
      uint8_t b = p[i++];
      if (b >= 0xC2 && b <= 0xDF) {
        needed_ = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // Some leads narrow the range of the second byte: E0 80 would be overlong, ED A0 a
        // surrogate, F4 90 beyond U+10FFFF. E0 80 80 thus yields three replacements.
        if (b == 0xE0) lower_ = 0xA0;
        if (b == 0xED) upper_ = 0x9F;
        needed_ = 2;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower_ = 0x90;
        if (b == 0xF4) upper_ = 0x8F;
        needed_ = 3;
      } else {
        produced += emit_replacement(out);
        continue;
      }
      pending_[0] = b;
      seen_ = 0;
      continue;
    }
    uint8_t b = p[i];
    if (b < lower_ || b > upper_) {
      // The open sequence ends here; this byte starts afresh (not consumed).
      needed_ = seen_ = 0;
      lower_ = 0x80;
      upper_ = 0xBF;
      produced += emit_replacement(out);
      continue;
    }
    ++i;
    lower_ = 0x80;
    upper_ = 0xBF;
    // Slot 0 holds the lead byte, so seen_ counts continuation bytes only.
    pending_[++seen_] = b;
    if (seen_ == needed_) {
      if (out) out->append(reinterpret_cast<const char*>(pending_), needed_ + 1);
      produced += needed_ + 1;
      needed_ = seen_ = 0;
    }
  }
  return produced;
}

std::size_t Utf8Lossy::finish(std::string* out) {
  if (needed_ == 0) return 0;
  needed_ = seen_ = 0;
  lower_ = 0x80;
  upper_ = 0xBF;
  return emit_replacement(out);
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  Utf8Lossy d;
  d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &out);
  d.finish(&out);
  return out;
}

std::size_t utf8_lossy_length(std::string_view bytes) {
  Utf8Lossy d;
  std::size_t n = d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nullptr);
  return n + d.finish(nullptr);
}

}  // namespace ostrilon::text
