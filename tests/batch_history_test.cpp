// Reads that stay with their batch however much history the table holds:
// the batch a report compares with is found among periods of other years,
// months, periods and batch codes, and of another payroll type; a read of
// one batch keeps to its key's range whatever the statistics say when it
// is a small part of the table; on each engine.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <functional>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <variant>

#include "host/db/engine_offer.h"
#include "host/report/batch_comparison.h"
#include "host/runtime/batch/batch_difference.h"
#include "host/runtime/batch/batch_state.h"
#include "host/runtime/batch/batch.h"
#include "support/engines.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using zorve::testing::TestDatabase;

class BatchHistoryTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    t_ = TestDatabase::Create(GetParam());
    ASSERT_NE(t_, nullptr);
  }

  // Two records of the batch of payroll type `tipo`, class OBR, `ano`,
  // `mes`, `prd` and `envio`.
  void Batch(const char* tipo, const char* ano, const char* mes, const char* prd,
             const char* envio) {
    for (int number = 1; number <= 2; ++number)
      t_->Exec(fmt::format(
          "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, CONSECUTIVO, ENVIO, ANO, MES, PRD, EMPLEADO, "
          "CONCEPTO, CANTIDAD, HORAS, VALOR, FECHA_FIN, UNIDAD, DEPARTAMENTO, SUCURSAL, "
          "FRECUENCIA, OBSERVACION, FECHA, CENTRO_COSTO, CARGO, SECCION, PROYECTO, GRUPO) "
          "VALUES ('{}', 'OBR', {}, '{}', '{}', '{}', '{}', 'E1', 'PRA', 1, 0, 10, "
          "'2026-01-31', 'U', 'D', 'S', 'M', '', '2026-01-05', 'CC', 'C', 'S', 'P', 'G')",
          tipo, number, envio, ano, mes, prd));
  }

  std::unique_ptr<TestDatabase> t_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(BatchHistoryTest);

TEST_P(BatchHistoryTest, PreviousPeriodIsTheLatestEarlierOneOfTheSameTypeAndClass) {
  Batch("01", "2025", "12", "01", "01");
  Batch("01", "2026", "01", "01", "01");
  Batch("01", "2026", "01", "02", "01");
  Batch("01", "2026", "03", "01", "02");
  Batch("01", "2026", "03", "01", "05");
  Batch("01", "2026", "05", "01", "01");
  Batch("01", "2027", "01", "01", "01");
  // Another payroll type, between the periods above.
  Batch("02", "2026", "04", "01", "01");
  Batch("02", "2026", "01", "03", "01");

  struct Case {
    const char *ano, *mes, *prd, *envio;
    const char* found;  // "ano mes prd envio", or empty: none
  };
  const Case cases[] = {
      {"2026", "01", "02", "01", "2026 01 01 01"},  // an earlier period of the month
      {"2026", "01", "01", "01", "2025 12 01 01"},  // the year before
      {"2026", "03", "01", "01", "2026 01 02 01"},  // an earlier month of the year
      {"2026", "05", "01", "02", "2026 03 01 02"},  // the batch of this batch's code
      {"2026", "05", "01", "07", "2026 03 01 05"},  // else the highest code
      {"2026", "04", "01", "01", "2026 03 01 05"},  // a period with no records itself
      {"2027", "01", "01", "01", "2026 05 01 01"},  // across a year
      {"2030", "06", "02", "01", "2027 01 01 01"},  // after every period
      {"2025", "12", "01", "01", ""},               // none earlier
      {"2025", "11", "09", "01", ""},
  };
  for (const Case& c : cases) {
    const BatchKey key{"01", "OBR", c.ano, c.mes, c.prd, c.envio};
    BatchKey other;
    bool found = true;
    ErrorState err;
    ASSERT_TRUE(FindComparedBatch(t_->db(), key, std::nullopt, other, found, err))
        << err.driver_text;
    const std::string got =
        found ? other.ano + " " + other.mes + " " + other.prd + " " + other.envio : "";
    EXPECT_EQ(got, c.found) << c.ano << "-" << c.mes << " " << c.prd << " " << c.envio;
    if (found) {
      EXPECT_EQ(other.tipo, "01");
      EXPECT_EQ(other.clase, "OBR");
    }
  }
}

// The plan of `sql` with the batch 2026-02 bound, one line per row.
std::string BatchPlan(Connection& db, const std::string& sql) {
  const std::string explain =
      (db.engine() == Engine::kSqlite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ") + sql;
  ErrorState err;
  std::unique_ptr<Statement> st = db.Prepare(explain, err);
  std::string plan;
  if (!st || !st->Run(BatchValues(BatchKey{"01", "OBR", "2026", "02", "01", "01"}), err)) {
    ADD_FAILURE() << explain << ": " << err.driver_text;
    return plan;
  }
  while (st->Step(err)) {
    const Value v = st->Column(st->ColumnCount() - 1);
    if (const auto* text = std::get_if<std::string>(&v)) plan += *text + "\n";
  }
  return plan;
}

// A batch read in its key's order is read on its key's range whatever the
// statistics say; one read in no order (grouped, counted) on its key's
// range when it is a small part of the table (here a sixth), and as the
// planner chooses when it is a large one (a half: a scan of the whole table
// costs no more). The batches' rows lie interleaved in the table, numbered
// from 1 in each.
TEST_P(BatchHistoryTest, ReadsOfOneBatchKeepToItsKeyRangeWhenItIsASmallPartOfTheTable) {
  struct Case {
    int months;     // batches in the table, one per month
    bool ordered;   // read in key order (else grouped)
    bool on_key;    // read on the key's range (else the planner's choice)
  };
  const Case cases[] = {{6, true, true}, {6, false, true}, {2, true, true}, {2, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} months, {}", c.months, c.ordered ? "in order" : "grouped"));
    t_->Exec("DELETE FROM NVN");
    t_->Exec(fmt::format(
        "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, CONSECUTIVO, ENVIO, ANO, MES, PRD, EMPLEADO, "
        "CONCEPTO, CANTIDAD, HORAS, VALOR, FECHA_FIN, UNIDAD, DEPARTAMENTO, SUCURSAL, "
        "FRECUENCIA, OBSERVACION, FECHA, CENTRO_COSTO, CARGO, SECCION, PROYECTO, GRUPO) "
        "WITH RECURSIVE N(I) AS (SELECT 0 UNION ALL SELECT I + 1 FROM N WHERE I < 8999) "
        "SELECT '01', 'OBR', I / {0} + 1, '01', '2026', '0' || (I % {0} + 1), '01', 'E' || I, "
        "'PRA', 1, 0, 10, '2026-01-31', 'U', 'D', 'S', 'M', '', '2026-01-05', 'CC', 'C', 'S', "
        "'P', 'G' FROM N",
        c.months));
    t_->Exec(GetParam() == Engine::kSqlite ? "ANALYZE" : "ANALYZE NVN");
    Connection& db = t_->db();
    const BatchKey key{"01", "OBR", "2026", "02", "01", "01"};
    const std::string sql =
        c.ordered ? "SELECT EMPLEADO, VALOR FROM NVN" + BatchCondition(db) + " ORDER BY CONSECUTIVO"
                  : "SELECT CONCEPTO, COUNT(*), SUM(VALOR) FROM NVN" + BatchCondition(db) +
                        " GROUP BY CONCEPTO";
    ErrorState err;
    // An engine that offers no transaction apart for reading reads in a
    // plain one.
    const bool begun = OfferOf(db).BeginReading(err);
    ASSERT_TRUE(begun || (err.ok() && db.Begin(err))) << err.driver_text;
    ASSERT_TRUE(c.ordered ? ReadBatchesOnTheirKey(db, err) : PlanBatchRead(db, {&key, 1}, err))
        << err.driver_text;
    const std::string plan = BatchPlan(db, sql);
    if (GetParam() == Engine::kSqlite) {
      EXPECT_NE(plan.find("SEARCH NVN USING PRIMARY KEY"), std::string::npos) << plan;
    } else if (c.on_key) {
      EXPECT_NE(plan.find("nvn_pkey"), std::string::npos) << plan;
      EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << plan;
    } else {
      EXPECT_EQ(testing::QueryText(db, "SELECT current_setting('enable_seqscan')"), "on");
    }
    ASSERT_TRUE(db.Rollback(err)) << err.driver_text;
  }
}

// The reads a run makes of its batch before and after the library (the
// guard's count and state, the numbers in place, a replacement's
// deletion, the totals) give the transaction back to the planner, so that
// the library's own reads of its inputs are planned as the session plans
// them.
TEST_P(BatchHistoryTest, ARunsReadsOfItsBatchLeaveTheRestOfItsTransactionToThePlanner) {
  for (const char* mes : {"01", "02", "03", "04", "05", "06"}) Batch("01", "2026", mes, "01", "01");
  t_->Exec(GetParam() == Engine::kSqlite ? "ANALYZE" : "ANALYZE NVN");
  Connection& db = t_->db();
  const BatchKey key{"01", "OBR", "2026", "02", "01", "01"};
  using Read = std::function<bool(ErrorState&)>;
  const std::pair<const char*, Read> reads[] = {
      {"count", [&](ErrorState& e) { std::int64_t n = 0; return CountBatch(db, key, n, e); }},
      {"state", [&](ErrorState& e) { BatchStatus s; return ReadBatchStatus(db, key, s, e); }},
      {"numbers", [&](ErrorState& e) { NumberSet n; return BatchNumbers(db, key, n, e); }},
      {"totals", [&](ErrorState& e) { std::vector<ConceptTotals> c; return SummariseBatch(db, key, nullptr, c, e); }},
      {"tallies", [&](ErrorState& e) { BatchTallies t; return TallyBatch(db, key, t, e); }},
      {"deletion", [&](ErrorState& e) { std::int64_t n = 0; double v = 0; return DeleteBatch(db, key, n, v, e); }},
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    ErrorState err;
    ASSERT_TRUE(db.Begin(err)) << err.driver_text;
    EXPECT_TRUE(read(err)) << err.text << " " << err.driver_text;
    if (GetParam() == Engine::kPostgres) {
      EXPECT_EQ(testing::QueryText(db, "SELECT current_setting('enable_seqscan')"), "on");
    }
    ASSERT_TRUE(db.Rollback(err)) << err.driver_text;
  }
}

}  // namespace
}  // namespace zorve::host
