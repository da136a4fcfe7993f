// The run's totals per concept, kept as its records are written, are the
// ones the database gives for the batch afterwards: on the demo plant, with
// records in the batch before the run and records refused, and with
// triggers that change or remove written rows (the totals are then counted
// in the database). The totals kept from the adds know the distinct
// employees exactly, or say they cannot.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "contracts/records.h"
#include "host/db/engine_offer.h"
#include "host/demo/demo_database.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/deferred_adds.h"
#include "host/runtime/run_transaction.h"
#include "host/runtime/session.h"
#include "host/runtime/write_path.h"
#include "host/runtime/written_totals.h"
#include "run/generate.h"
#include "support/engines.h"
#include "support/period_session.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

// "<column> = NEW.<column>" for the key of NVN, joined by AND.
std::string SameKey() {
  std::string out;
  // The six batch columns alone would match every record of the batch; CONSECUTIVO narrows the
  // condition to the row just added, so a trigger's DELETE or UPDATE touches that row and leaves
  // its neighbours.
  for (const char* c : {"TIPO_NOM", "CLASE_NOM", "ANO", "MES", "PRD", "ENVIO",
                        "CONSECUTIVO"}) {
    if (!out.empty()) out += " AND ";
    out += std::string(c) + " = NEW." + c;
  }
  return out;
}

// A trigger after each add to `table` for which `when` holds (on NEW),
// running `action` (one statement, no semicolon).
std::string Trigger(Engine engine, const std::string& table,
                    const std::string& when, const std::string& action) {
  // SQLite takes the action inside the trigger itself, while PostgreSQL needs a function for it.
  // Both branches add the semicolon after `action`, which is why callers leave it out. The name is
  // fixed, so one such trigger can exist at a time and has to be dropped before the next is made.
  if (engine == Engine::kSqlite) {
    return "CREATE TRIGGER test_change AFTER INSERT ON " + table + " WHEN " +
           when + " BEGIN " + action + "; END";
  }
  // PostgreSQL ignores what an AFTER row trigger returns, but a plpgsql trigger function must
  // still end in a RETURN. Dropping the function with CASCADE takes the trigger with it, so the
  // tests drop the function alone.
  return "CREATE FUNCTION test_change() RETURNS trigger AS $$ BEGIN " + action +
         "; RETURN NULL; END $$ LANGUAGE plpgsql; CREATE TRIGGER test_change "
         "AFTER INSERT ON " + table + " FOR EACH ROW WHEN (" + when +
         ") EXECUTE FUNCTION test_change()";
}

// Gives each test its own database holding the demo plant, once per engine. The cases inside a
// test share that database, so each test has to undo what one case leaves before the next begins.
class WrittenTotalsRunTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    db_ = testing::TestDatabase::Create(GetParam());
    ASSERT_TRUE(db_);
    ErrorState err;
    ASSERT_TRUE(BuildDemoDatabase(db_->db(), DemoOptions{}, err)) << err.driver_text;
  }

  bool Sqlite() const { return GetParam() == Engine::kSqlite; }

  std::unique_ptr<testing::TestDatabase> db_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(WrittenTotalsRunTest);

// Each case resets the database, applies its setup, notes the batch's record numbers, runs the
// generation and then has the database total the numbers that are new. The report must agree with
// that count concept by concept, in its overall sums and in the row the run leaves in EJE.
TEST_P(WrittenTotalsRunTest, TheRunsTotalsAreTheDatabasesForItsRecords) {
  // A row of the batch before the run, number `n`.
  const auto old_row = [](int n) {
    // The row falls in the batch the run writes to, so its number is taken. The closing semicolon
    // lets several rows, or a trigger after them, be joined into one script.
    return "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, "
           "CONSECUTIVO, EMPLEADO, CONCEPTO, VALOR, FECHA_FIN, FECHA) VALUES "
           "('01', 'OBR', '2026', '11', '01', '01', " + std::to_string(n) +
           ", 'OLD', 'PRO', 7.25, '2026-11-30', '2026-11-02');";
  };
  const Engine e = GetParam();
  struct Case {
    const char* name;
    std::string setup;
    bool refused;  // some adds are refused (or their rows removed)
    bool changed;  // the database holds other totals than the demo's
  };
  // The demo must stay first, because its totals become the reference for the later cases. In the
  // last case the old row keeps employee 'OLD', which the trigger's condition spares, so number 3
  // stays taken throughout the run.
  const Case cases[] = {
      {"the demo", "", false, false},
      {"values that are not whole numbers (their sums depend on their order)",
       "UPDATE VARCPT SET VALOR = '3333' WHERE NOMBRE = 'Dtj:Porc' AND CONCEPTO = 'PRO'; "
       "UPDATE VARCPT SET VALOR = '1717' WHERE NOMBRE = 'Dtj:Porc' AND CONCEPTO = 'PRC'",
       false, true},
      {"records before the run, some of its numbers taken",
       old_row(1) + old_row(3) + old_row(40) + old_row(100000), true, false},
      {"a trigger removes the rows of one concept",
       Trigger(e, "NVN", "NEW.CONCEPTO = 'PRC'", "DELETE FROM NVN WHERE " + SameKey()),
       true, true},
      {"a trigger changes the value and employee of rows",
       Trigger(e, "NVN", "NEW.CONCEPTO = 'PRO'",
               "UPDATE NVN SET VALOR = VALOR * 3, EMPLEADO = 'SAME' WHERE " + SameKey()),
       false, true},
      {"a trigger on the log removes records (a refused add logs a line)",
       old_row(3) + Trigger(e, "RRU", "1 = 1",
                            "DELETE FROM NVN WHERE CONCEPTO = 'PRO' AND EMPLEADO <> 'OLD'"),
       true, true},
  };
  std::vector<ConceptTotals> reference;  // the demo's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also puts back the two percentages that the second case changes; otherwise the cases after
    // it would run on its fractional values.
    db_->Exec("DELETE FROM NVN; DELETE FROM RRU; DELETE FROM EJE; "
              "UPDATE VARCPT SET VALOR = '10000' WHERE NOMBRE = 'Dtj:Porc' AND CONCEPTO = 'PRO'; "
              "UPDATE VARCPT SET VALOR = '5000' WHERE NOMBRE = 'Dtj:Porc' AND CONCEPTO = 'PRC'");
    db_->Exec(Sqlite() ? "DROP TRIGGER IF EXISTS test_change"
                       : "DROP FUNCTION IF EXISTS test_change() CASCADE");
    if (!c.setup.empty()) db_->Exec(c.setup);
    std::unique_ptr<Session> session = testing::OpenPeriodSession(*db_);
    ASSERT_TRUE(session);
    const BatchKey batch = BatchOf(session->GLO());
    ErrorState err;
    NumberSet before;
    // Has to be read after the setup and before the run: later, old and new rows of the batch can
    // no longer be told apart. In the third case it holds 1, 3, 40 and 100000.
    ASSERT_TRUE(BatchNumbers(db_->db(), batch, before, err)) << err.driver_text;

    const RunReport r = RunGeneration(*session, &Generate, RunOptions{});
    ASSERT_EQ(r.outcome, RunOutcome::kCompleted) << r.error;
    // With no records written, both lists of totals could be empty and the comparisons below would
    // pass without testing anything.
    ASSERT_GT(r.records_written, 0);
    EXPECT_EQ(r.records_refused() > 0, c.refused);

    // The batch's records that were not there before the run.
    NumberSet after, added;
    ASSERT_TRUE(BatchNumbers(db_->db(), batch, after, err)) << err.driver_text;
    // Ranges include both ends. If `before` held 1 and 3 and the batch now holds 1 to 4, the
    // single range 1 to 4 is walked and 2 and 4 go into `added`.
    after.ForEachRange([&](double first, double last) {
      for (double n = first; n <= last; ++n)
        if (!before.Contains(n)) added.Insert(n);
    });
    std::vector<ConceptTotals> stored;
    // Limiting the summary to `added` keeps the old rows' 7.25 out of the PRO total, since the
    // report covers the run's own records only.
    ASSERT_TRUE(SummariseBatch(db_->db(), batch, &added, stored, err)) << err.driver_text;
    // The loop reads both lists by the same index, so a difference in length must stop the test
    // here. Comparing by position also requires the concepts to come in the same order.
    ASSERT_EQ(r.concepts.size(), stored.size());
    std::int64_t records = 0;
    double value = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      SCOPED_TRACE(stored[i].concept_code);
      EXPECT_EQ(r.concepts[i].concept_code, stored[i].concept_code);
      EXPECT_EQ(r.concepts[i].description, stored[i].description);
      // Without this, two empty descriptions would count as agreement.
      EXPECT_FALSE(stored[i].description.empty());
      EXPECT_EQ(r.concepts[i].employees, stored[i].employees);
      EXPECT_EQ(r.concepts[i].records, stored[i].records);
      // PostgreSQL's sum follows its unstable sort: the same to rounding.
      if (Sqlite()) {
        // Floating-point sums depend on the order of adding, so exact equality also holds the run
        // to the sum SQLite gets.
        EXPECT_EQ(r.concepts[i].value, stored[i].value);
      } else {
        EXPECT_DOUBLE_EQ(r.concepts[i].value, stored[i].value);
      }
      records += stored[i].records;
      // Adds up the concept sums in list order, not record by record; with fractional values the
      // two can differ in the last digits, which the exact check for SQLite would notice.
      value += stored[i].value;
    }
    EXPECT_EQ(r.records_written, records);
    if (Sqlite()) {
      EXPECT_EQ(r.value_written, value);
    } else {
      EXPECT_DOUBLE_EQ(r.value_written, value);
    }
    // A trigger's change shows in the totals.
    if (reference.empty()) reference = stored;
    // Compares figures by position and leaves out codes and descriptions. When the trigger sets
    // 'SAME' on the PRO rows, that concept is left with one employee and tripled values, so the
    // result is false.
    const auto same = [](const std::vector<ConceptTotals>& a,
                         const std::vector<ConceptTotals>& b) {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].employees != b[i].employees || a[i].records != b[i].records ||
            a[i].value != b[i].value)
          return false;
      return true;
    };
    // Guards against a setup that had no effect, where report and database would agree trivially.
    // Cases with `changed` false are not checked for equality with the demo.
    if (c.changed) {
      EXPECT_FALSE(same(stored, reference)) << "the trigger changed nothing";
    }
    // EJE was emptied at the start of the case, so the query needs no condition to find this run's
    // row.
    EXPECT_EQ(db_->QueryText("SELECT ESCRITOS FROM EJE"), std::to_string(records));
    EXPECT_EQ(db_->QueryText("SELECT VALOR FROM EJE"),
              testing::ValueText(Value{r.value_written}));
  }
}

// Whether only the run's adds can change NVN, asked where the run asks it:
// in its transaction, its adds deferred where they can be.
TEST_P(WrittenTotalsRunTest, OnlyTheRunsAddsChangeNvnUnlessTheDatabaseSaysOtherwise) {
  const Engine e = GetParam();
  struct Case {
    const char* name;
    std::string setup, teardown;
    bool sure;
  };
  std::vector<Case> cases = {
      {"the schema as made", "", "", true},
      {"a trigger on another table",
       Trigger(e, "RRU", "1 = 1", "DELETE FROM NVN WHERE CONCEPTO = 'PRO'"),
       Sqlite() ? "DROP TRIGGER test_change" : "DROP FUNCTION test_change() CASCADE",
       false},
      {"an index of NVN's own", "CREATE INDEX test_index ON NVN (CONCEPTO, VALOR)",
       "DROP INDEX test_index", false},
  };
  if (Sqlite()) {
    cases.push_back({"NVN made otherwise", "ALTER TABLE NVN ADD COLUMN EXTRA TEXT",
                     "ALTER TABLE NVN DROP COLUMN EXTRA", false});
  } else {
    // A PostgreSQL rule rewrites the statement itself: an insert into RRU also deletes from NVN
    // with no trigger present, so looking for triggers alone would not reveal it.
    cases.push_back({"a rule on another table",
                     "CREATE RULE test_rule AS ON INSERT TO RRU DO ALSO "
                     "DELETE FROM NVN WHERE CONCEPTO = 'PRO'",
                     "DROP RULE test_rule ON RRU", false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.setup.empty()) db_->Exec(c.setup);
    Connection& db = db_->db();
    ErrorState err;
    ASSERT_TRUE(db.Begin(err)) << err.driver_text;
    {
      // The block ends the life of `deferred` before the transaction is rolled back. `path` is
      // declared first and so outlives it.
      WritePath path;
      ASSERT_TRUE(DecideWritePath(db, /*step_after_entry=*/false, path, err))
          << err.driver_text;
      DeferredAdds deferred(db, path);
      ASSERT_TRUE(deferred.Prepare(err)) << err.driver_text;
      ASSERT_TRUE(deferred.Start(BatchKey{"01", "OBR", "2026", "11", "01", "01"}, {}, err))
          << err.driver_text;
      EXPECT_EQ(path.kept_totals, c.sure);
      // Given the line above, this adds something only when `sure` is true: NVN's adds must then
      // really be deferred. When `sure` is false both sides are false, whatever Defers answers.
      EXPECT_EQ(path.kept_totals, OfferOf(db).Defers("NVN") && c.sure);
      ASSERT_TRUE(deferred.Finish(err)) << err.driver_text;
    }
    ASSERT_TRUE(db.Rollback(err)) << err.driver_text;
    if (!c.teardown.empty()) db_->Exec(c.teardown);
  }
}

// One NVN row of the demo's batch for WrittenTotals.
std::vector<Value> Row(double number, const std::string& employee,
                       const std::string& concept_code, double value,
                       const std::string& envio = "01") {
  // Values stand in the layout's field order, found by column name, so a reordered layout does not
  // break the rows. Fields not set below stay empty texts.
  std::vector<Value> row(NVN::kLayout.fields.size(), Value{std::string()});
  const auto set = [&](const FieldDef& f, Value v) {
    row[static_cast<std::size_t>(FieldIndex(NVN::kLayout, f.column))] = std::move(v);
  };
  set(NVN::TIPO_NOM, std::string("01"));
  set(NVN::CLASE_NOM, std::string("OBR"));
  set(NVN::ANO, std::string("2026"));
  set(NVN::MES, std::string("11"));
  set(NVN::PRD, std::string("01"));
  set(NVN::ENVIO, envio);
  set(NVN::CONSECUTIVO, number);
  set(NVN::EMPLEADO, employee);
  set(NVN::CONCEPTO, concept_code);
  set(NVN::VALOR, value);
  return row;
}

// Feeds rows straight to WrittenTotals, without a database. Employees can be counted by comparing
// each with the one before only while they arrive in order; the cases break that order, the rising
// record numbers or the form of a row one at a time, and expect `exact` to turn false.
TEST(WrittenTotalsTest, KnowsTheDistinctEmployeesOrSaysItCannot) {
  struct Add {
    std::string employee, concept_code;
    double value = 1;
    double number = 0;  // 0: one above the last
    std::string envio = "01";
  };
  struct Case {
    const char* name;
    std::vector<Add> adds;
    bool exact;
    // "concept:employees:records:value" per concept, when exact.
    std::vector<std::string> totals;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the first case B gets E1 twice and E3 once, with values 1, 1 and 2.5, hence "B:2:3:4.5"; A
  // is listed first although B was added first. The case with bytes above ASCII needs them
  // compared as unsigned: 0xC3 must rank above '1' (0x31), or the second employee would seem lower
  // than the first.
  const Case cases[] = {
      {"employees in order, concepts interleaved",
       {{"E1", "B"}, {"E1", "A"}, {"E1", "B"}, {"E2", "A"}, {"E3", "B", 2.5}},
       true,
       {"A:2:2:2", "B:2:3:4.5"}},
      {"codes equal but for trailing blanks are one employee",
       {{"E1", "A"}, {"E1  ", "A"}, {"E1 ", "B"}, {"E2", "A"}},
       true,
       {"A:2:3:3", "B:1:1:1"}},
      {"an employee comes back after another", {{"E1", "A"}, {"E2", "A"}, {"E1", "A"}},
       false, {}},
      {"an employee lower than the one before", {{"E2", "A"}, {"E1", "B"}}, false, {}},
      {"bytes above ASCII come after it", {{"E1", "A"}, {"E\xc3\x91", "A"}}, true,
       {"A:2:2:2"}},
      {"a record number lower than the one before",
       {{"E1", "A", 1, 5}, {"E2", "A", 1, 4}}, false, {}},
      {"a concept code with trailing blanks", {{"E1", "A "}}, false, {}},
      {"a value that is not a number", {{"E1", "A", nan}}, false, {}},
      {"a record of another batch", {{"E1", "A", 1, 0, "02"}}, false, {}},
      {"no records", {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchKey batch{"01", "OBR", "2026", "11", "01", "01"};
    WrittenTotals totals(batch);
    double number = 0;
    for (const Add& a : c.adds) {
      // An explicit number also becomes the base for the next automatic one; the first automatic
      // number is 1.
      number = a.number != 0 ? a.number : number + 1;
      const std::vector<Value> row = Row(number, a.employee, a.concept_code, a.value, a.envio);
      totals.Add(row);
    }
    EXPECT_EQ(totals.exact(), c.exact);
    // Once `exact` is false the totals are not to be relied on, so they are not read.
    if (!c.exact) continue;
    std::vector<std::string> got;
    for (const ConceptTotals& t : totals.Concepts()) {
      char value[32];
      // %g drops trailing zeros, so 2.0 prints as "2" and 4.5 as "4.5", the form the expected
      // texts use.
      std::snprintf(value, sizeof value, "%g", t.value);
      got.push_back(t.concept_code + ":" + std::to_string(t.employees) + ":" +
                    std::to_string(t.records) + ":" + value);
    }
    EXPECT_EQ(got, c.totals);
  }
}

}  // namespace
}  // namespace zorve::host
