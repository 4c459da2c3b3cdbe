// A lossy UTF-8 decoder that can be fed in pieces: every maximal invalid
// subsequence becomes one U+FFFD (the Unicode standard's recommended
// practice, also the WHATWG decoder's behaviour). It can count the decoded
// length without keeping the text, which lets a command's output be drained
// to its end while only its first bytes are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrilon::text {

class Utf8Lossy {
 public:
  // Decodes `n` more bytes. Appends the decoded text to `out` unless it is
  // null; returns the number of decoded bytes produced by this call.
  std::size_t feed(const uint8_t* p, std::size_t n, std::string* out);
  // Ends the input: a sequence still open becomes one U+FFFD.
  std::size_t finish(std::string* out);

 private:
  std::size_t emit_replacement(std::string* out);
  int needed_ = 0, seen_ = 0;
  uint8_t lower_ = 0x80, upper_ = 0xBF;
  uint8_t pending_[4] = {};
};

// Whole-text conveniences.
std::string decode_utf8_lossy(std::string_view bytes);
std::size_t utf8_lossy_length(std::string_view bytes);

}  // namespace ostrilon::text
