// Text fields and record buffers: cutting, blank filling, comparisons that
// ignore trailing blanks, and null marks.
#include <gtest/gtest.h>

#include "contracts/record_buffer.h"
#include "contracts/records.h"

namespace zorve {
namespace {

TEST(TextTest, AssignCutsToCapacityAndComparesWithoutTrailingBlanks) {
  Text<5> t;
  t = "ABCDEFG";
  EXPECT_EQ(t.view(), "ABCD");
  t = "AB  ";
  EXPECT_EQ(t.view(), "AB  ");
  EXPECT_EQ(t.trimmed(), "AB");
  EXPECT_TRUE(TextEquals(t.view(), "AB"));
  EXPECT_FALSE(TextEquals(" AB", "AB"));
  t = "   ";
  EXPECT_TRUE(t.blank());
  t = "";
  EXPECT_TRUE(t.blank());
  EXPECT_LT(TextCompare("A", "B"), 0);
  EXPECT_EQ(TextCompare("A  ", "A"), 0);
  EXPECT_LT(TextCompare("Z", "\xf1"), 0);  // bytes compare unsigned
  // By code point: Ñ (0xD1, U+00D1) before € (0x80, U+20AC) and Ÿ (0x9F,
  // U+0178); the undefined byte 0x81 is U+0081, below them all.
  EXPECT_LT(TextCompare("M\xd1", "M\x80"), 0);
  EXPECT_LT(TextCompare("\xff", "\x9f"), 0);
  EXPECT_LT(TextCompare("\x81", "\xa0"), 0);
  EXPECT_LT(TextCompare("M\x80", "M\x80" "A"), 0);

  FixedText<6> f;
  f = "ab";
  EXPECT_EQ(f.view(), "ab    ");
  f = "abcdefgh";
  EXPECT_EQ(f.view(), "abcdef");
}

TEST(RecordBufferTest, FieldsLandAtTheirPositions) {
  RecordBuffer b(NVN::kLayout);
  b.Set(NVN::EMPLEADO, "E0001");
  b.Set(NVN::VALOR, 12.5);
  b.Set(NVN::FECHA, RecordDate{2, 3, 2026});
  EXPECT_EQ(std::string(b.data() + 36, 5), "E0001");
  double v;
  std::memcpy(&v, b.data() + 78, 8);
  EXPECT_EQ(v, 12.5);
  EXPECT_EQ(static_cast<unsigned char>(b.data()[222]), 2);
  EXPECT_EQ(b.Get(NVN::FECHA), (RecordDate{2, 3, 2026}));

  RecordBuffer log(RRU::kLayout);
  EXPECT_EQ(log.Get(RRU::LINEA), std::string(1500, ' '));
  log.Set(RRU::LINEA, std::string(1600, 'x'));
  EXPECT_EQ(log.Get(RRU::LINEA), std::string(1500, 'x'));
}

TEST(RecordBufferTest, ClearMarksNullableFieldsNullAndWritingUnmarksThem) {
  RecordBuffer b(NVN::kLayout);
  EXPECT_TRUE(b.IsNull(NVN::OBSERVACION));
  EXPECT_FALSE(b.IsNull(NVN::EMPLEADO));
  b.SetNotNull(NVN::OBSERVACION);
  EXPECT_FALSE(b.IsNull(NVN::OBSERVACION));
  b.Clear();
  EXPECT_TRUE(b.IsNull(NVN::OBSERVACION));
  b.Set(NVN::OBSERVACION, "x");
  EXPECT_FALSE(b.IsNull(NVN::OBSERVACION));
  EXPECT_EQ(b.Get(NVN::EMPLEADO), "");
  EXPECT_EQ(b.Get(NVN::VALOR), 0.0);
}

}  // namespace
}  // namespace zorve
