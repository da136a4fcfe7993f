// The run frame: trace switch, missing period, opening and closing the query
// tables, the query-failure stop and literals that must not change SQL.
#include <algorithm>

#include "support/generation_fixture.h"

namespace zorve::testing {
namespace {

using host::RunOutcome;
using host::StopPolicy;
using ::testing::ElementsAre;
using ::testing::Contains;
using ::testing::Not;
using ::testing::HasSubstr;

// Runs the whole generation over a very small plant and checks what surrounds the records it
// writes. The tests first fill or break tables, then call Run, then read the effects from one or
// more of the stored log, the recorder's list of table calls and stops, the session's table status
// and the returned report. QueryFailureTest reuses the same plant but replaces OGR, so its two
// tests differ in the stop policy they pass: going on after a refused query, or ending there.
class FrameTest : public GenerationTest {
 protected:
  // Gives a run one record to write: M1 ties concept PRA to grouping G/D1, where E1 belongs by
  // default, and KA's quantity 1 pays 10. Since a record is written, an untraced run over this
  // plant leaves the log empty.
  void AddSimplePlant() {
    Exec("INSERT INTO MADJ (CODIGO, DESCRIPCION, AGRUPACION, DATO, CONCEPTO)"
         " VALUES ('M1', 'Linea 1', 'G', 'D1', 'PRA')");
    AddEmployee("E1");
    AddProduction("KA", "2026-11-02", "1");
  }
};

TEST_P(FrameTest, TraceSwitchKeepsTheLowByteOfTheSetting) {
  AddSimplePlant();
  // 256 is 0x100, whose low byte is 0, so tracing stays off although the setting is not zero; 257
  // is 0x101 and turns it on.
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {"0", false}, {"256", false}, {"257", true}};
  for (const auto& [value, traced] : cases) {
    SCOPED_TRACE(value);
    // Rows left in NVN by the case before would make this run's record a duplicate. Its refusal
    // logs an error line, which would break the untraced cases.
    Exec("DELETE FROM RRU");
    Exec("DELETE FROM NVN");
    SetSetting("Dtj:Debug", value);
    ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
    const auto log = Log();
    if (traced) {
      EXPECT_THAT(log, Contains(" empleado A procesar E1"));
    } else {
      // The streamed log.front() is evaluated only when the check fails, that is, when the log has
      // a first line.
      EXPECT_TRUE(log.empty()) << log.front();
    }
  }
}

TEST_P(FrameTest, MissingPeriodLogsOnlyTheFinalLineAndClosesWhatItOpened) {
  AddSimplePlant();
  Exec("DELETE FROM CPR");
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Log(), ElementsAre(" Error Generacion No Realizada - REVISE"));
  EXPECT_THAT(recorder().calls,
              ElementsAre("Open MADJ", "Open NVDJ", "Open OGR", "Close MADJ",
                          "Close NVDJ", "Close OGR"));
  // The low four bits of Status are nonzero while a table is open, so zero means the run left it
  // closed.
  for (TableId id : {TableId::MADJ, TableId::NVDJ, TableId::OGR})
    EXPECT_EQ(session().table(id).Status() & 0xFu, 0u);
}

TEST_P(FrameTest, TableOpenForTheHostIsNeitherOpenedNorClosed) {
  AddSimplePlant();
  // Opened before Run, so the run must find MADJ in use, read it as it is and leave it open. The
  // recorded calls must not show this Open either.
  session().table(TableId::MADJ).Open(0);
  ASSERT_NE(session().table(TableId::MADJ).Status() & 0xFu, 0u);
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  const auto& calls = recorder().calls;
  EXPECT_THAT(calls, Not(Contains("Open MADJ")));
  EXPECT_THAT(calls, Not(Contains("Close MADJ")));
  EXPECT_THAT(calls, Contains("Close NVDJ"));
  EXPECT_THAT(calls, Contains("Close OGR"));
  EXPECT_NE(session().table(TableId::MADJ).Status() & 0xFu, 0u);
  EXPECT_EQ(session().table(TableId::OGR).Status() & 0xFu, 0u);
  // The one record shows that the run could read its master row through the table opened here.
  EXPECT_EQ(Novelties().size(), 1u);
}

TEST_P(FrameTest, FailedOpenIsStillClosedAndItsQueryStops) {
  AddSimplePlant();
  Exec("DROP TABLE NVDJ");
  // With kContinue the run outlives the failed NVDJ query and still reaches its closing calls and
  // final log line.
  const auto report = Run(StopPolicy::kContinue);
  ASSERT_EQ(report.outcome, RunOutcome::kCompleted);
  const auto& calls = recorder().calls;
  EXPECT_THAT(calls, Contains("Open NVDJ"));
  EXPECT_THAT(calls, Contains("Close NVDJ"));
  ASSERT_EQ(recorder().stops.size(), 1u);  // the one NVDJ statement
  // The log line field is blank-filled, so stored lines carry no trailing
  // blanks.
  EXPECT_THAT(Log(), ElementsAre(" Error Revise GRabacion de Produccion",
                                 " Error Generacion No Realizada - REVISE"));
}

// A statement the database refuses: the grouping table lacks a column.
class QueryFailureTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    AddSimplePlant();
    // The plant goes in while OGR still has its full set of columns; the new table is empty and
    // lacks AGRUPACION, which the run's query filters on.
    Exec("DROP TABLE OGR");
    Exec("CREATE TABLE OGR (EMPLEADO VARCHAR(20), DATO VARCHAR(20),"
         " OFICIO VARCHAR(20))");
  }
  // Compared character by character, double blanks included. G and D1 come from the plant's master
  // row M1.
  static constexpr const char* kStatement =
      "SELECT * FROM OGR  WHERE  OGR.AGRUPACION = 'G' AND  OGR.DATO = 'D1'"
      " ORDER BY OGR.OFICIO";
};

TEST_P(QueryFailureTest, ContinuingGoesOnWithTheRun) {
  const auto report = Run(StopPolicy::kContinue);
  ASSERT_EQ(report.outcome, RunOutcome::kCompleted);
  ASSERT_EQ(recorder().stops.size(), 1u);
  const std::string& message = recorder().stops[0];
  EXPECT_EQ(session().clipboard(), kStatement);
  // error text, blank, driver text, blank, statement
  ASSERT_GT(message.size(), std::string(kStatement).size());
  // The size check above keeps this start position from wrapping below zero, as the sizes are
  // unsigned. The extra character is the blank before the statement.
  EXPECT_EQ(message.substr(message.size() - std::string(kStatement).size() - 1),
            std::string(" ") + kStatement);
  EXPECT_THAT(message, HasSubstr("AGRUPACION"));
  EXPECT_THAT(Log(), ElementsAre(" TABLA QOGR SIN REGISTROS",
                                 " Error Generacion No Realizada - REVISE"));
}

TEST_P(QueryFailureTest, EndingStopsTheRunAndKeepsItsLog) {
  // A line stored beforehand tells a log that was kept from one that was cleared and left empty.
  Exec("INSERT INTO RRU (LINEA) VALUES ('an earlier run')");
  const auto report = Run(StopPolicy::kEnd);
  ASSERT_EQ(report.outcome, RunOutcome::kEndedAtStop);
  EXPECT_EQ(report.statement, kStatement);
  ASSERT_EQ(recorder().stops.size(), 1u);
  EXPECT_EQ(report.stop_message, recorder().stops[0]);
  // Nothing after the stop ran: no final line, and the earlier log is kept.
  EXPECT_THAT(Log(), ElementsAre("an earlier run"));
}

TEST_P(FrameTest, QuotesInStoredValuesChangeNoStatement) {
  const std::string grouping = "O'Brien' OR '1'='1";
  const std::string index = "L'1\\'; --";
  // Doubled quotes are SQL's way to write one quote, so the stored value equals `grouping`, as the
  // last checks confirm.
  Exec("INSERT INTO MADJ (CODIGO, DESCRIPCION, AGRUPACION, DATO, CONCEPTO)"
       " VALUES ('M1', '', 'O''Brien'' OR ''1''=''1', 'D''1', 'PRA')");
  AddEmployee("E1", "", "O''Brien'' OR ''1''=''1", "D''1");
  AddEmployee("E2", "", "X", "D1");  // reached only if the literal broke out
  Exec("DELETE FROM VSV WHERE NOMBRE = 'NVDJ:INDICESTRUC'");
  Exec("INSERT INTO VSV (NOMBRE, VALOR, DESCRIPCION, TIPO) VALUES"
       " ('NVDJ:INDICESTRUC', 'L''1\\''; --', '', '')");
  // The row of the 3rd lies under the quoted index, the row of the 4th under the plain L1. A
  // record for the 3rd alone shows that the index was compared whole.
  Exec("INSERT INTO NVDJ (INDICE, CODIGO, FECHA, DESCRIPCION, CANTIDAD) VALUES"
       " ('L''1\\''; --', 'KA', '2026-11-03', '', 1), ('L1', 'KA', '2026-11-04', '', 1)");
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Novelties(), ElementsAre("1|E1|PRA|2026-11-03|1|10"));
  // A literal cut short by its quote could also make the statement invalid instead of matching too
  // much; that would show here as a stop.
  EXPECT_TRUE(recorder().stops.empty());
  EXPECT_EQ(db_->QueryText("SELECT AGRUPACION FROM MADJ"), grouping);
  EXPECT_EQ(db_->QueryText("SELECT INDICE FROM NVDJ WHERE FECHA = '2026-11-03'"),
            index);
}

ZORVE_INSTANTIATE_FOR_ENGINES(FrameTest);
// A parameterized suite needs its own instantiation. Deriving from FrameTest brings its helpers,
// not its tests.
ZORVE_INSTANTIATE_FOR_ENGINES(QueryFailureTest);

}  // namespace
}  // namespace zorve::testing
