#include "text/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Text, AsciiCaseAndTrimLeaveOtherBytesAlone) {
  EXPECT_EQ(text::ascii_lower("Content-TYPE \xC3\x84"), "content-type \xC3\x84");
  EXPECT_TRUE(text::ascii_iequals("Charset", "cHARSET"));
  EXPECT_FALSE(text::ascii_iequals("charset", "charse"));
  EXPECT_TRUE(text::ascii_istarts_with("Content-Type: a", "content-type:"));
  EXPECT_FALSE(text::ascii_istarts_with("Content", "content-type:"));
  EXPECT_EQ(text::trim(" \t a b \r\n\f"), "a b");
  EXPECT_EQ(text::trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is no ASCII space
  // The set given replaces the default one: "\r" is not in it, so trimming stops at once.
  EXPECT_EQ(text::trim_start("\r\n x \r\n", " \t"), "\r\n x \r\n");
  EXPECT_EQ(text::trim_end(" x \r\n", " \t\r\n"), " x");
  EXPECT_EQ(text::trim("   "), "");
}

TEST(Text, FolderSlug) {
  struct Case {
    const char* name;
    const char* slug;
  };
  const Case cases[] = {
      {"Framework Demo", "framework-demo"},
      {"Ostrilon AI", "ostrilon-ai"},
      {"  --My  App 2!  ", "my-app-2"},
      {"Caf\xC3\xA9 Bar", "caf-bar"},  // only ASCII letters stay
      {"", "app"},
      {"***", "app"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::folder_slug(c.name), c.slug) << c.name;
}

TEST(Text, Hex) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(text::hex_encode(bytes, sizeof bytes), "000fa5ff");
  // Both cases are read, though encoding writes lower case; -1 marks a character that is no hex
  // digit.
  EXPECT_EQ(text::hex_value('F'), 15);
  EXPECT_EQ(text::hex_value('a'), 10);
  EXPECT_EQ(text::hex_value('g'), -1);
}

TEST(Text, Utf8EncodeValidateAndLossyDecodeAgree) {
  std::string encoded;
  for (uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u}) text::utf8_append(encoded, cp);
  EXPECT_EQ(encoded, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");

  struct Case {
    std::string bytes, lossy;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {encoded, encoded},
      {"a\x80"
       "b",
       "a" + R + "b"},
      {"\xE2\x82", R},                      // cut short at the end: one replacement
      {"\xE2\x82x", R + "x"},               // the byte that ends the sequence is read afresh
      {"\xED\xA0\x80", R + R + R},          // a surrogate is three ill-formed bytes
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\xC0\xAF", R + R},                  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::utf8_lossy(c.bytes), c.lossy) << c.bytes;
    EXPECT_EQ(text::utf8_lossy_length(c.bytes), c.lossy.size());
    EXPECT_EQ(text::utf8_valid(c.bytes), c.bytes == c.lossy);
    // Fed one byte at a time, the stream decoder gives the same text.
    text::Utf8Lossy d;
    std::string pieces;
    for (char ch : c.bytes) d.feed(reinterpret_cast<const uint8_t*>(&ch), 1, &pieces);
    d.finish(&pieces);
    EXPECT_EQ(pieces, c.lossy);
    // Code point by code point, the same text again.
    std::string stepped;
    for (std::size_t i = 0; i < c.bytes.size();) text::utf8_append(stepped, text::utf8_next(c.bytes, i));
    EXPECT_EQ(stepped, c.lossy);
  }
}

TEST(Text, JsonStringsAndByteArrays) {
  // The control byte 01 is escaped, while 7F passes through as it is.
  EXPECT_EQ(text::json_string("a\"b\\c\n\x01\x7f"), "\"a\\\"b\\\\c\\n\\u0001\x7f\"");
  std::string out = "x";
  // Appends after the existing "x"; a null pointer is fine with length 0.
  text::append_json_bytes(out, nullptr, 0);
  EXPECT_EQ(out, "x[]");
  std::vector<uint8_t> all;
  std::string expected = "[";
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<uint8_t>(b));
    expected += std::to_string(b) + (b < 255 ? "," : "]");
  }
  EXPECT_EQ(text::json_byte_array(all.data(), all.size()), expected);
  const uint8_t one[] = {255};
  EXPECT_EQ(text::json_byte_array(one, 1), "[255]");
}

}  // namespace
