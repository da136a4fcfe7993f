// Fetches by key that walk a table in key order read the next rows ahead
// with one statement; what they return is exactly what plain fetches
// return, and fetches in random order read nothing ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "contracts/text.h"
#include "host/data/read_ahead.h"
#include "host/data/read_cache.h"
#include "host/data/sql_table.h"
#include "host/db/engine_offer.h"
#include "support/engines.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using zorve::testing::TestDatabase;

std::string Code(int i) {
  std::string s = std::to_string(i);
  return "E" + std::string(4 - s.size(), '0') + s;
}

// How many rows each fetch of `keys` reads ahead, told it as missed.
std::vector<std::size_t> Plan(ReadAhead& ahead, const std::vector<std::string>& keys) {
  std::vector<std::size_t> out;
  for (const std::string& k : keys) {
    ahead.Fetching(k);
    out.push_back(ahead.RowsToRead(true));
  }
  return out;
}

TEST(ReadAheadTest, StartsOnlyAfterKeysAscendSeveralTimesInARow) {
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back(Code(i));
  std::vector<std::string> shuffled = keys;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(12));
  ReadAhead random_walk;
  for (const std::size_t rows : Plan(random_walk, shuffled)) EXPECT_EQ(rows, 0u);

  ReadAhead in_order;
  const std::vector<std::size_t> rows = Plan(
      in_order, std::vector<std::string>(keys.begin(), keys.begin() + ReadAhead::kRun + 1));
  EXPECT_EQ(std::count(rows.begin(), rows.end(), 0u), ReadAhead::kRun);
  EXPECT_EQ(rows.back(), ReadAhead::kMinRows);
  // Going back starts again.
  in_order.Fetching(Code(3));
  EXPECT_EQ(in_order.RowsToRead(true), 0u);
}

TEST(ReadAheadTest, BlocksGrowWhileUsedAndStopWhenNot) {
  ReadAhead ahead;
  int next = 0;
  auto fetch = [&](int i) {
    ahead.Fetching(Code(i));
    next = i + 1;
  };
  for (int i = 0; i < ReadAhead::kRun; ++i) fetch(i);
  std::size_t limit = ReadAhead::kMinRows;
  // Every row of every block used: the block doubles up to its largest.
  for (int round = 0; round < 10; ++round) {
    fetch(next);
    ASSERT_EQ(ahead.RowsToRead(true), limit);
    const int first = next - 1;
    const int last = first + static_cast<int>(limit) - 1;
    ahead.BlockRead(limit, Code(last), false);
    ahead.Served();  // the fetch that read the block
    for (int i = first + 1; i <= last; ++i) {
      fetch(i);
      ahead.Served();
    }
    limit = std::min(2 * limit, ReadAhead::kMaxRows);
  }
  // A key the block has no row for is fetched alone, unless the block's
  // rows may have changed since.
  const int base = next;
  fetch(base);
  ASSERT_EQ(ahead.RowsToRead(true), ReadAhead::kMaxRows);
  ahead.BlockRead(ReadAhead::kMaxRows, Code(base + 2000), false);
  ahead.Served();
  fetch(base + 1);
  ahead.Served();
  fetch(base + 5);
  EXPECT_EQ(ahead.RowsToRead(true), 0u);
  // Past a block (or in a changed one) of which very few rows were used:
  // half as large.
  fetch(base + 6);
  ASSERT_EQ(ahead.RowsToRead(false), ReadAhead::kMaxRows / 2);
  ahead.BlockRead(ReadAhead::kMaxRows / 2, Code(base + 2600), false);
  ahead.Served();
  // Past a block that served only the fetch that read it: stopped until
  // the keys ascend again.
  fetch(base + 3000);
  EXPECT_EQ(ahead.RowsToRead(true), 0u);
  const std::vector<std::size_t> again = Plan(
      ahead, {Code(base + 3001), Code(base + 3002), Code(base + 3003), Code(base + 3004),
              Code(base + 3005), Code(base + 3006), Code(base + 3007), Code(base + 3008)});
  EXPECT_EQ(again.back(), ReadAhead::kMinRows);
  EXPECT_EQ(std::count(again.begin(), again.end(), 0u), ReadAhead::kRun - 1);
}

TEST(ReadAheadTest, BlocksDroppedByAChangeBeforeUseStopItWhenTwoInARow) {
  ReadAhead ahead;
  for (int i = 0; i < ReadAhead::kRun; ++i) ahead.Fetching(Code(i));
  int k = ReadAhead::kRun;
  // The fetch of the next key, missed; a block read serves only it.
  auto miss = [&](bool block_exact) {
    ahead.Fetching(Code(k));
    const std::size_t rows = ahead.RowsToRead(block_exact);
    if (rows > 0) {
      ahead.BlockRead(rows, Code(k + 100), false);
      ahead.Served();
    }
    ++k;
    return rows;
  };
  EXPECT_EQ(miss(true), ReadAhead::kMinRows);
  EXPECT_EQ(miss(false), ReadAhead::kMinRows);
  EXPECT_EQ(miss(false), 0u);
}

// An EMP table read through the cache, inside a transaction where the cache
// keeps rows, beside one that always asks the database.
class SqlTableReadAheadTest : public ::testing::TestWithParam<Engine> {
 protected:
  static constexpr int kEmployees = 300;
  static constexpr int kMissing = 57;  // no such employee

  void SetUp() override {
    t_ = TestDatabase::Create(GetParam());
    ASSERT_NE(t_, nullptr);
    std::string sql = "INSERT INTO EMP (CODIGO, NOMBRE, FECHA_INGRESO, TIPO_NOM) VALUES ";
    for (int i = 0; i < kEmployees; ++i) {
      if (i == kMissing) continue;
      if (i) sql += ", ";
      sql += "('" + Code(i) + "', 'Name " + std::to_string(i) + "', " +
             (i % 3 ? "'2026-01-0" + std::to_string(1 + i % 9) + "'" : std::string("NULL")) +
             ", '01')";
    }
    t_->Exec(sql);
    ErrorState err;
    ASSERT_TRUE(t_->db().Begin(err)) << err.driver_text;
    if (GetParam() == Engine::kPostgres) {
      ASSERT_TRUE(OfferOf(t_->db()).HoldForReading(std::vector<std::string>{"EMP"}, err))
          << err.driver_text;
    }
    ASSERT_TRUE(OfferOf(t_->db()).changes().stable());
    cache_ = std::make_unique<ReadCache>(OfferOf(t_->db()).changes());
    cached_ = std::make_unique<SqlTable>(TableId::EMP, t_->db(), cache_.get());
    cached_->set_read_ahead(true);  // off until set
    plain_ = std::make_unique<SqlTable>(TableId::EMP, t_->db());
    cached_->Open(0);
    plain_->Open(0);
  }

  void TearDown() override {
    ErrorState err;
    if (t_) t_->db().Rollback(err);
  }

  // Runs a statement on the tables' connection, as the run would.
  void Run(const std::string& sql) {
    ErrorState err;
    auto st = t_->db().Prepare(sql, err);
    ASSERT_TRUE(st && st->Run({}, err)) << err.driver_text;
  }

  // Fetches `code` from both tables and expects the same answer and row.
  void ExpectSameFetch(const std::string& code) {
    SCOPED_TRACE(code);
    for (SqlTable* t : {cached_.get(), plain_.get()}) {
      t->Clear();
      t->buffer().Set(EMP::CODIGO, code);
      t->buffer().Set(EMP::CARGO, "left as it was");  // kept when not found
    }
    const int got = cached_->FetchByKey();
    ASSERT_EQ(got, plain_->FetchByKey());
    ASSERT_TRUE(cached_->error().ok()) << cached_->error().driver_text;
    const RecordBuffer& a = cached_->buffer();
    const RecordBuffer& b = plain_->buffer();
    EXPECT_EQ(std::string(a.data(), a.layout().size), std::string(b.data(), b.layout().size));
    for (std::size_t i = 0; i < a.layout().fields.size(); ++i)
      EXPECT_EQ(a.IsNullAt(i), b.IsNullAt(i)) << a.layout().fields[i].column;
  }

  std::unique_ptr<TestDatabase> t_;
  std::unique_ptr<ReadCache> cache_;
  std::unique_ptr<SqlTable> cached_;
  std::unique_ptr<SqlTable> plain_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(SqlTableReadAheadTest);

TEST_P(SqlTableReadAheadTest, InKeyOrderFetchesReturnWhatPlainFetchesReturn) {
  for (int i = 0; i < kEmployees; ++i) {
    // Codes padded with blanks are fetched without them.
    ExpectSameFetch(i % 4 == 1 ? Code(i) + "   " : Code(i));
    if (i == 122) Run("UPDATE EMP SET NOMBRE = 'by statement' WHERE CODIGO = '" + Code(125) + "'");
  }
  EXPECT_EQ(plain_->fetch_statements(), kEmployees);
  // A few blocks read ahead; the missing key and the rows a change dropped
  // cost one statement each.
  EXPECT_LT(cached_->fetch_statements(), 40);
  EXPECT_EQ(t_->QueryText("SELECT NOMBRE FROM EMP WHERE CODIGO = '" + Code(125) + "'"),
            "by statement");
}

TEST_P(SqlTableReadAheadTest, RowChangedByATriggerAfterTheReadAheadIsSeen) {
  if (GetParam() == Engine::kSqlite) {
    t_->Exec("CREATE TRIGGER touch_emp AFTER INSERT ON VSV BEGIN "
             "UPDATE EMP SET NOMBRE = 'by trigger', FECHA_INGRESO = NULL "
             "WHERE CODIGO = NEW.VALOR; END;");
  } else {
    t_->Exec("CREATE FUNCTION touch_emp() RETURNS trigger AS $$ BEGIN "
             "UPDATE EMP SET NOMBRE = 'by trigger', FECHA_INGRESO = NULL "
             "WHERE CODIGO = NEW.VALOR; RETURN NEW; END $$ LANGUAGE plpgsql; "
             "CREATE TRIGGER touch_emp AFTER INSERT ON VSV FOR EACH ROW "
             "EXECUTE FUNCTION touch_emp();");
  }
  for (int i = 0; i < 40; ++i) {
    ExpectSameFetch(Code(i));
    if (i == 20) {
      Run("INSERT INTO VSV (NOMBRE, VALOR, DESCRIPCION, TIPO) VALUES ('X', '" +
          Code(23) + "', '', 'Alfanumerica')");
    }
  }
  cached_->Clear();
  cached_->buffer().Set(EMP::CODIGO, Code(23));
  ASSERT_EQ(cached_->FetchByKey(), 0);
  EXPECT_EQ(RTrim(cached_->buffer().Get(EMP::NOMBRE)), "by trigger");
}

TEST_P(SqlTableReadAheadTest, FetchesInRandomOrderReadNothingAhead) {
  std::vector<int> order;
  for (int i = 0; i < kEmployees; ++i) order.push_back(i);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (const int i : order) ExpectSameFetch(Code(i));
  EXPECT_EQ(cached_->fetch_statements(), kEmployees);
  // The same walk in key order reads ahead (rows fetched once before are
  // not kept), far fewer statements.
  for (int i = 0; i < kEmployees; ++i) ExpectSameFetch(Code(i));
  EXPECT_LT(cached_->fetch_statements(), kEmployees + 40);
}

}  // namespace
}  // namespace zorve::host
