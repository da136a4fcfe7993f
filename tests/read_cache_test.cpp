// The read cache serves rows only while the change clock says they are
// exact, and keeps within its byte cap by dropping the least recently used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/data/read_cache.h"

namespace zorve::host {
namespace {

const std::vector<std::string> kNvdj = {"NVDJ"};
const std::vector<std::string> kEmp = {"EMP"};

TEST(ReadCacheTest, ServesRowsUntilATableTheyCameFromChanges) {
  ChangeClock clock;
  clock.set_stable(true);
  ReadCache cache(clock);
  cache.Store("q", kNvdj, clock.now(), {"row 1", "row 2"});
  cache.Store("f", kEmp, clock.now(), {});
  ASSERT_NE(cache.Find("q"), nullptr);
  EXPECT_EQ(*cache.Find("q"), (std::vector<std::string>{"row 1", "row 2"}));
  ASSERT_NE(cache.Find("f"), nullptr);
  EXPECT_TRUE(cache.Find("f")->empty());  // "not found" is kept too

  const std::vector<std::string> other = {"NVN"};
  clock.Changed(other);
  EXPECT_NE(cache.Find("q"), nullptr);
  clock.Changed(kNvdj);
  EXPECT_EQ(cache.Find("q"), nullptr);
  EXPECT_NE(cache.Find("f"), nullptr);
  clock.ChangedAll();
  EXPECT_EQ(cache.Find("f"), nullptr);
  EXPECT_EQ(cache.entries(), 0u);
}

TEST(ReadCacheTest, KeepsNothingReadBeforeAChangeOrOutsideATransaction) {
  ChangeClock clock;
  ReadCache cache(clock);
  cache.Store("q", kNvdj, clock.now(), {"row"});
  EXPECT_EQ(cache.Find("q"), nullptr);  // not stable: another writer may come

  clock.set_stable(true);
  const std::uint64_t read_at = clock.now();
  clock.Changed(kNvdj);  // while the rows were being read
  cache.Store("q", kNvdj, read_at, {"row"});
  EXPECT_EQ(cache.Find("q"), nullptr);

  cache.Store("q", kNvdj, clock.now(), {"row"});
  EXPECT_NE(cache.Find("q"), nullptr);
  clock.set_stable(false);  // the transaction ended
  clock.set_stable(true);
  EXPECT_EQ(cache.Find("q"), nullptr);
}

TEST(ReadCacheTest, DropsTheLeastRecentlyUsedToStayWithinItsCap) {
  ChangeClock clock;
  clock.set_stable(true);
  ReadCache cache(clock, 8000);
  const std::string row(1000, 'x');
  for (int i = 0; i < 5; ++i) cache.Store("k" + std::to_string(i), kNvdj, clock.now(), {row});
  EXPECT_LE(cache.bytes(), 8000u);
  // Touching k2 makes the oldest others go first.
  ASSERT_NE(cache.Find("k2"), nullptr);
  for (int i = 5; i < 12; ++i) {
    cache.Store("k" + std::to_string(i), kNvdj, clock.now(), {row});
    EXPECT_LE(cache.bytes(), 8000u);
  }
  EXPECT_EQ(cache.Find("k0"), nullptr);
  EXPECT_NE(cache.Find("k11"), nullptr);
  // An entry over a quarter of the cap is not kept at all.
  cache.Store("big", kNvdj, clock.now(), {std::string(3000, 'y')});
  EXPECT_EQ(cache.Find("big"), nullptr);
}

TEST(ReadCacheTest, DropsAKeyOnRequest) {
  ChangeClock clock;
  clock.set_stable(true);
  ReadCache cache(clock);
  cache.Store("a", kEmp, clock.now(), {"row a"});
  cache.Store("b", kEmp, clock.now(), {"row b"});
  cache.Drop("a");
  cache.Drop("none");
  EXPECT_EQ(cache.Find("a"), nullptr);
  EXPECT_NE(cache.Find("b"), nullptr);
  EXPECT_EQ(cache.entries(), 1u);
}

TEST(ReadCacheTest, TellsAKeyAskedAboutBefore) {
  ChangeClock clock;
  ReadCache cache(clock);
  EXPECT_FALSE(cache.SeenBefore("E1"));
  EXPECT_FALSE(cache.SeenBefore("E2"));
  EXPECT_TRUE(cache.SeenBefore("E1"));
  EXPECT_TRUE(cache.SeenBefore("E1"));
}

}  // namespace
}  // namespace zorve::host
