// Windows-1252 <-> UTF-8: every single-byte character round-trips, what has
// no single-byte form and what is not UTF-8 becomes one '?' per character.
#include <gtest/gtest.h>

#include <string>

#include "host/data/text_codec.h"

namespace zorve::host {
namespace {

struct Pair {
  const char* cp1252;
  const char* utf8;
};

TEST(TextCodecTest, ConvertsBothWays) {
  const Pair cases[] = {
      {"Peque\xF1o", "Peque\xC3\xB1o"},          // ñ
      {"\xE1\xE9\xFC", "\xC3\xA1\xC3\xA9\xC3\xBC"},  // á é ü
      {"\x80", "\xE2\x82\xAC"},                  // €
      {"\x8C\x9F", "\xC5\x92\xC5\xB8"},          // Œ Ÿ
      {"\x81\x8D\x8F\x90\x9D",                   // undefined: C1 controls
       "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},  // no-break space, ÿ
      {"ABC 123 'x'", "ABC 123 'x'"},
      {"", ""},
  };
  for (const Pair& c : cases) {
    EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8) << c.utf8;
    bool replaced = true;
    EXPECT_EQ(Utf8ToCp1252(c.utf8, &replaced), c.cp1252) << c.utf8;
    EXPECT_FALSE(replaced) << c.utf8;
  }
}

// ASCII runs are copied whole: a non-ASCII byte is converted wherever it
// falls, inside a run of any length or at either end.
TEST(TextCodecTest, ANonAsciiByteIsConvertedAtAnyPosition) {
  for (std::size_t length : {1u, 7u, 8u, 9u, 16u, 21u}) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string cp1252(length, 'a');
      cp1252[at] = '\xE9';
      const std::string utf8 = std::string(at, 'a') + "\xC3\xA9" +
                               std::string(length - at - 1, 'a');
      EXPECT_EQ(Cp1252ToUtf8(cp1252), utf8) << length << " " << at;
      std::string out = "kept:";
      AppendCp1252AsUtf8(cp1252, out);
      EXPECT_EQ(out, "kept:" + utf8);
    }
  }
}

TEST(TextCodecTest, EveryByteRoundTrips) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  bool replaced = true;
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all), &replaced), all);
  EXPECT_FALSE(replaced);
}

TEST(TextCodecTest, OneQuestionMarkPerUnmappableCharacterOrBadSequence) {
  const Pair cases[] = {
      // {expected single-byte text, UTF-8 input}
      {"??", "\xE6\x97\xA5\xE6\x9C\xAC"},    // two CJK characters
      {"a?b", "a\xCE\xA9" "b"},                // Ω
      {"?", "\xC2\x80"},                     // U+0080: 0x80 is the euro sign
      {"?", "\xF0\x9F\x98\x80"},             // outside the BMP
      {"?", "\x80"},                         // lone continuation byte
      {"?", "\xC3"},                         // cut at the end
      {"?A", "\xC3" "A"},                    // cut before a new character
      {"?X", "\xE2\x82X"},                   // three-byte form cut short
      {"??", "\xC0\xAF"},                    // overlong form
      {"???", "\xED\xA0\x80"},               // surrogate
      {"??", "\xF5\x80"},                    // beyond U+10FFFF
      {"\xF1?\xF1", "\xC3\xB1\xFF\xC3\xB1"},  // bad byte between good ones
  };
  for (const Pair& c : cases) {
    bool replaced = false;
    EXPECT_EQ(Utf8ToCp1252(c.utf8, &replaced), c.cp1252) << c.cp1252;
    EXPECT_TRUE(replaced) << c.cp1252;
  }
}

TEST(TextCodecTest, CutCountsCharactersNeverSplitsThem) {
  char out[8] = {};
  EXPECT_EQ(Utf8ToCp1252Into("\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xE2\x82\xAC"
                             "\xE2\x82\xAC",
                             out, 5),
            5u);
  EXPECT_EQ(std::string(out, 5), "\xF1\xF1\xF1\xF1\x80");
  EXPECT_EQ(Utf8ToCp1252Into("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9Ex", out, 3),
            3u);
  EXPECT_EQ(std::string(out, 3), "???");
}

}  // namespace
}  // namespace zorve::host
