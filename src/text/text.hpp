// The program's one home for small text helpers, linked by the framework and
// the application alike: ASCII case and trimming, UTF-8 encoding, checking
// and lossy decoding (whole or in pieces), hex digits, and the compact JSON
// strings and byte arrays that answers are built from. Everything here works
// on bytes and never looks at the locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// ---- ASCII ----

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view s, std::string_view prefix);

// White space as HTTP and MIME headers know it.
inline constexpr std::string_view kAsciiSpace = " \t\r\n\f";
std::string_view trim_start(std::string_view s, std::string_view chars = kAsciiSpace);
std::string_view trim_end(std::string_view s, std::string_view chars = kAsciiSpace);
std::string_view trim(std::string_view s, std::string_view chars = kAsciiSpace);

// A product name as the name of its data folders: ASCII letters and digits,
// lower-cased, each run of anything else one "-" and none at either end;
// "app" when nothing is left. "Framework Demo" -> "framework-demo".
std::string folder_slug(std::string_view name);

// ---- hex ----

// 0..15, or -1 for a character that is no hex digit (either case).
int hex_value(char c);
// Lower-case hex digits, two per byte.
std::string hex_encode(const uint8_t* data, std::size_t size);
inline constexpr char kHexDigits[] = "0123456789abcdef";

// ---- UTF-8 ----

// Appends the UTF-8 form of a Unicode scalar value.
void utf8_append(std::string& out, uint32_t cp);
// Length of the well-formed sequence at s[i], or the negated length (at
// least 1) of the maximal ill-formed subpart starting there.
int utf8_step(std::string_view s, std::size_t i);
bool utf8_valid(std::string_view bytes);
// The code point at s[i], with `i` moved past it; U+FFFD for the maximal
// ill-formed subpart there, as utf8_lossy decodes it.
uint32_t utf8_next(std::string_view s, std::size_t& i);

// A lossy UTF-8 decoder that can be fed in pieces: every maximal invalid
// subsequence becomes one U+FFFD (the Unicode standard's recommended
// practice, also the WHATWG decoder's behaviour). It can count the decoded
// length without keeping the text, which lets a command's output be drained
// to its end while only its first bytes are kept.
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

// Whole-text conveniences of the decoder above.
std::string utf8_lossy(std::string_view bytes);
std::size_t utf8_lossy_length(std::string_view bytes);

// ---- JSON ----

// Appends `s` (valid UTF-8) as a JSON string literal.
void append_json_string(std::string& out, std::string_view s);
std::string json_string(std::string_view s);

// A JSON array of numbers 0..255, one per byte: "[1,2,3]". Byte arrays are
// how file contents and request bodies travel (a 4 MiB file is ~15 MB of
// numbers), so this copies precomputed digits instead of formatting.
void append_json_bytes(std::string& out, const uint8_t* data, std::size_t size);
std::string json_byte_array(const uint8_t* data, std::size_t size);

}  // namespace text
