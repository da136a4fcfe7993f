// Queues: key order, arrival order among equal keys, find, rewrite and
// positional reads.
#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/run_state.h"

namespace zorve {
namespace {

TEST(QueueTest, QogrKeepsAscendingCodesWhateverTheInsertionOrder) {
  Qogr q;
  std::vector<std::string> codes;
  // Codes run from E10000 to E11999, all six characters long, so the plain string sort used below
  // gives the same order the queue must keep.
  for (int i = 0; i < 2000; ++i) codes.push_back("E" + std::to_string(10000 + i));
  std::mt19937 rng(7);
  std::shuffle(codes.begin(), codes.end(), rng);
  for (const auto& c : codes) {
    q.EMPLEADO = c;
    ASSERT_NE(q.Find(), 0);
    // Set again so that what is inserted does not depend on what a missed Find leaves in the
    // fields.
    q.EMPLEADO = c;
    q.CONCEPTO = "C1";
    q.Insert();
  }
  ASSERT_EQ(q.Records(), 2000u);
  std::sort(codes.begin(), codes.end());
  // Positions count from 1, so position i is matched with codes[i - 1].
  for (std::size_t i = 1; i <= q.Records(); ++i) {
    ASSERT_EQ(q.Get(i), 0);
    EXPECT_EQ(q.EMPLEADO.view(), codes[i - 1]);
  }
  // Positions read backwards and at random come from the same order.
  for (std::size_t i : {2000u, 1u, 1500u, 3u, 1999u}) {
    ASSERT_EQ(q.Get(i), 0);
    EXPECT_EQ(q.EMPLEADO.view(), codes[i - 1]);
  }
  // 0 and 2001 lie just outside the valid positions 1 to 2000; Get reports both with a nonzero
  // result.
  EXPECT_NE(q.Get(0), 0);
  EXPECT_NE(q.Get(2001), 0);
}

TEST(QueueTest, QogrKeysIgnoreTrailingBlanksAndAreCaseSensitive) {
  Qogr q;
  q.EMPLEADO = "E1  ";
  q.AGRUPACION = "first";
  q.Insert();
  q.EMPLEADO = "E1";
  ASSERT_EQ(q.Find(), 0);
  EXPECT_EQ(q.AGRUPACION.view(), "first");
  EXPECT_EQ(q.EMPLEADO.view(), "E1  ");  // the entry as stored
  q.EMPLEADO = "e1";
  EXPECT_NE(q.Find(), 0);
  // Code-point order: upper case before lower case, shorter prefix first,
  // Ñ (U+00D1) before € (byte 0x80, but U+20AC).
  for (const char* code : {"e1", "E", "E\x80", "E\xd1"}) {
    q.EMPLEADO = code;
    q.Insert();
  }
  std::vector<std::string> got;
  for (std::size_t i = 1; i <= q.Records(); ++i) {
    q.Get(i);
    got.emplace_back(q.EMPLEADO.trimmed());
  }
  // Plain byte order would swap the third and fourth entries, since 0x80 is below 0xD1.
  EXPECT_EQ(got, (std::vector<std::string>{"E", "E1", "E\xd1", "E\x80", "e1"}));
}

TEST(QueueTest, QdtjKeepsArrivalOrderWithinADateAndFindsTheFirst) {
  Qdtj q;
  auto add = [&](int day, double value) {
    q.FECHA = day;
    q.VALOR = value;
    q.CANTIDAD = value * 10;
    q.Insert();
  };
  // The values number the arrivals, so the three entries of day 5 must come out as 1, 3, 5.
  add(5, 1);
  add(3, 2);
  add(5, 3);
  add(4, 4);
  add(5, 5);
  std::vector<std::pair<int, double>> got;
  for (std::size_t i = 1; i <= q.Records(); ++i) {
    q.Get(i);
    got.emplace_back(q.FECHA, q.VALOR);
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, double>>{
                     {3, 2}, {4, 4}, {5, 1}, {5, 3}, {5, 5}}));

  q.FECHA = 5;
  // Days 3 and 4 take positions 1 and 2, so the first entry of day 5 is at position 3.
  ASSERT_EQ(q.Find(), 0);
  EXPECT_EQ(q.VALOR, 1);
  q.VALOR = 9;
  // Put rewrites the entry Find stopped at; position 4, with the same date, must keep its 3.
  ASSERT_EQ(q.Put(), 0);
  q.Get(3);
  EXPECT_EQ(q.VALOR, 9);
  q.Get(4);
  EXPECT_EQ(q.VALOR, 3);

  // A date past the last one is a miss, not a match with the nearest entry.
  q.FECHA = 6;
  EXPECT_NE(q.Find(), 0);
  q.Free();
  EXPECT_EQ(q.Records(), 0u);
  // With the queue emptied there is no entry left to rewrite, so Put must fail.
  EXPECT_NE(q.Put(), 0);
}

}  // namespace
}  // namespace zorve
