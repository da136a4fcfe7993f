// Simple table load and novelty writer, end to end: the exact records and
// log lines of small runs.
#include "support/generation_fixture.h"

namespace zorve::testing {
namespace {

using host::RunOutcome;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Feeds production quantities of one code to a run and compares the stored records and log lines
// exactly. A quantity inside the employee's window is rounded, finds its row in the amount table
// (1..2 gives 10, 3 gives 20, 4..100 gives 30) and is paid at the concept's percentage. Records
// are numbered from 1 within the run, while the session's globals add up across it. The later
// tests make the database refuse records and check that a refusal is logged and counted without
// ending the run. Production, settings and refusals must be in place before Run.
class NoveltyTest : public GenerationTest {
 protected:
  void SetUp() override {
    GenerationTest::SetUp();
    Exec("INSERT INTO MADJ (CODIGO, DESCRIPCION, AGRUPACION, DATO, CONCEPTO)"
         " VALUES ('M1', '', 'G', 'D1', 'PRA')");
    // The start date lies well before the period, so E1's window is the full 2026-11-01 to
    // 2026-11-15.
    AddEmployee("E1", "2026-01-15");
  }
};

TEST_P(NoveltyTest, SimpleLoadRoundsForTheLookupAndKeepsTheQuantityAsRead) {
  SetVariable("PRA", "Dtj:Porc", "5000");  // halves every factor
  AddProduction("KA", "2026-10-31", "5");    // day before the window
  AddProduction("KA", "2026-11-01", "2.4");  // looked up as 2: 10
  AddProduction("KA", "2026-11-08", "2.6");  // looked up as 3: 20
  AddProduction("KA", "2026-11-08", "150");  // no table row: factor 0
  AddProduction("KA", "2026-11-08", "3");    // same date again: 20
  // 2.5 is exact in binary, so this is a true halfway case: rounding to even would look up 2 and
  // pay 5 instead of 10.
  AddProduction("KA", "2026-11-15", "2.5");  // halfway: away from zero, 3
  AddProduction("KA", "2026-11-16", "5");    // day after the window
  AddProduction("KB", "2026-11-02", "5");    // another code
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  // The 2.4 is looked up as 2, finds 10 and pays 5 at 50 percent. The quantity 150 gives no record
  // and uses up no number, so the numbering runs on from 2 to 3.
  EXPECT_THAT(Novelties(), ElementsAre("1|E1|PRA|2026-11-01|2.4|5",
                                       "2|E1|PRA|2026-11-08|2.6|10",
                                       "3|E1|PRA|2026-11-08|3|10",
                                       "4|E1|PRA|2026-11-15|2.5|10"));
  EXPECT_THAT(Log(), IsEmpty());
}

TEST_P(NoveltyTest, EveryFieldOfTheRecordAndTheTraceLines) {
  SetSetting("Dtj:Debug", "1");
  AddProduction("KA", "2026-11-03", "2.4");
  AddProduction("KA", "2026-11-04", "150");
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  // The values are compared by position. Those taken from the employee carry a prefix of their
  // own, such as UN- or DP-, so two swapped fields would show. The empty place after Q is
  // OBSERVACION.
  EXPECT_THAT(
      Rows("SELECT TIPO_NOM, CLASE_NOM, CONSECUTIVO, ENVIO, ANO, MES, PRD,"
           " EMPLEADO, CONCEPTO, CANTIDAD, HORAS, VALOR, FECHA_FIN, UNIDAD,"
           " DEPARTAMENTO, SUCURSAL, FRECUENCIA, OBSERVACION, FECHA,"
           " CENTRO_COSTO, CARGO, SECCION, PROYECTO, GRUPO FROM NVN"),
      ElementsAre("01|OBR|1|01|2026|11|01|E1|PRA|2.4|0|10|2026-11-15|UN-E1|"
                  "DP-E1|SU-E1|Q||2026-11-03|CC-E1|CA-E1|SE-E1|PY-E1|GR-E1"));
  // The quantity 150 is traced with factor 0 although it gives no record: the trace line does not
  // depend on a record being written.
  EXPECT_THAT(Log(), ElementsAre(
      " empleado A procesar E1",
      "Empleado E1 LOC:Tabla TA Dtj:TipoTabla S Dtj:Porc 100 Dtj:CodigoNVDJ KA"
      " NVDJINDICESTRUC L1 QOGR:AGRUPACION G",
      " PARA LA TABLA TA Cantidad 2.4 FACTOR 10 Fecha 03.11.2026",
      " PARA LA TABLA TA Cantidad 150 FACTOR 0 Fecha 04.11.2026"));
}

TEST_P(NoveltyTest, QuantitiesWithoutTableRowGiveNoRecordAndNoErrorLine) {
  // 150 lies above the last range, 4..100.
  AddProduction("KA", "2026-11-03", "150");
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Novelties(), IsEmpty());
  // The employee had dated values (all 0), so only the run's final line.
  EXPECT_THAT(Log(), ElementsAre(" Error Generacion No Realizada - REVISE"));
}

TEST_P(NoveltyTest, NumbersRunAcrossEmployeesAndTotalsAccumulate) {
  AddEmployee("E2");
  AddProduction("KA", "2026-11-02", "1");
  AddProduction("KA", "2026-11-09", "3");
  // E1 leaves EMP but is still reached through its grouping, so the run logs it as not found and
  // goes on with the others.
  Exec("DELETE FROM EMP WHERE CODIGO = 'E1'");
  AddEmployee("E0", "2026-11-05");  // gets only the second date
  // A reference into the session, so the checks after Run see the updated totals. The starting
  // values show that a run adds to these fields and does not reset them.
  Globals& g = session().GLO();
  g.NUMERO = 5;
  g.VALORES = 1.5;
  g.HORAS = 7.25;
  const auto report = Run();
  ASSERT_EQ(report.outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Novelties(), ElementsAre("1|E0|PRA|2026-11-09|3|20",
                                       "2|E2|PRA|2026-11-02|1|10",
                                       "3|E2|PRA|2026-11-09|3|20"));
  // 5 plus three records is 8, and 1.5 + 20 + 10 + 20 is 51.5. The records are still numbered from
  // 1, so their numbers do not come from NUMERO.
  EXPECT_EQ(g.NUMERO, 8);
  EXPECT_EQ(g.VALORES, 51.5);
  EXPECT_EQ(g.HORAS, 7.25);
  EXPECT_THAT(Log(), ElementsAre("no encontrado empleado E1"));
}

TEST_P(NoveltyTest, RefusedAddIsLoggedCountedAndUsesUpItsNumber) {
  // The condition is on the row being added, so the first record is refused and the second,
  // numbered 2, gets through.
  RefuseNovelties("NEW.CONSECUTIVO = 1");
  AddProduction("KA", "2026-11-02", "1");
  AddProduction("KA", "2026-11-03", "3");
  const auto report = Run();
  ASSERT_EQ(report.outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Novelties(), ElementsAre("2|E1|PRA|2026-11-03|3|20"));
  EXPECT_EQ(session().GLO().NUMERO, 2);
  // 10 for the refused record and 20 for the stored one.
  EXPECT_EQ(session().GLO().VALORES, 30);  // the refused record counts too
  const auto log = Log();
  ASSERT_EQ(log.size(), 1u);  // no final line: two records were attempted
  EXPECT_THAT(log[0], StartsWith("Error "));
  EXPECT_THAT(log[0], ::testing::HasSubstr(" -grabando NVN- "));
  // The database's own message alone, on either engine: no severity,
  // context or location lines around it.
  EXPECT_THAT(log[0], ::testing::EndsWith(" refused by test"));
  // Not has no using-declaration here; it is found through the namespace of its argument's type.
  EXPECT_THAT(log[0], Not(::testing::HasSubstr("ERROR")));
  EXPECT_THAT(log[0], Not(::testing::HasSubstr("CONTEXT")));
}

TEST_P(NoveltyTest, ARecordTheSchemaRefusesIsLoggedAndCountedAsTheDatabaseSaysIt) {
  // A batch code with a trailing blank: a key text the schema refuses.
  session().GLO().ENVIO = "1 ";
  AddProduction("KA", "2026-11-02", "1");
  const auto report = Run();
  ASSERT_EQ(report.outcome, RunOutcome::kCompleted);
  EXPECT_EQ(report.records_attempted, 1);
  EXPECT_EQ(report.records_refused(), 1);
  EXPECT_THAT(Novelties(), IsEmpty());
  const auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  // Both lines have the same layout: error text, the table being written, code, driver text. The
  // code is SQLite's extended result code on one engine and the SQLSTATE on the other.
  if (GetParam() == host::Engine::kSqlite) {
    EXPECT_EQ(log[0], "Error constraint failed -grabando NVN- 275 CHECK "
                      "constraint failed: length(ENVIO) = length(rtrim(ENVIO))");
  } else {
    EXPECT_EQ(log[0], "Error check violation -grabando NVN- 23514 value for domain "
                      "zorve_key_2 violates check constraint \"zorve_key_2_check\"");
  }
  // The run's connection checks every other writer's rows again.
  ErrorState err;
  EXPECT_FALSE(session().db().ExecuteScript(
      "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, CONSECUTIVO,"
      " FECHA_FIN, FECHA) VALUES ('01', 'OBR', '2026', '11', '01', '1 ', 9,"
      " '2026-11-15', '2026-11-02')",
      err));
  // SQLite spells the word in capitals and PostgreSQL in small letters, so the pattern takes both.
  EXPECT_THAT(err.driver_text, ::testing::ContainsRegex("(CHECK|check) constraint"));
}

TEST_P(NoveltyTest, EveryAddRefusedStillCountsAsGenerated) {
  RefuseNovelties("1 = 1");
  AddProduction("KA", "2026-11-02", "1");
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Novelties(), IsEmpty());
  // A single line means that the final error line is missing: it depends on records attempted, not
  // on records stored. With a quantity that finds no table row nothing is attempted, and that line
  // does appear.
  const auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], ::testing::HasSubstr(" -grabando NVN- "));
}

TEST_P(NoveltyTest, RerunOfTheSameBatchIsRefusedRecordByRecord) {
  AddProduction("KA", "2026-11-02", "1");
  AddProduction("KA", "2026-11-03", "3");
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  ASSERT_EQ(Novelties().size(), 2u);
  // Numbering starts again at 1 with the same period and batch code, so both records meet a key
  // already stored. The rows of the first run stay as they were.
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  EXPECT_THAT(Novelties(), ElementsAre("1|E1|PRA|2026-11-02|1|10",
                                       "2|E1|PRA|2026-11-03|3|20"));
  const auto log = Log();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& line : log) EXPECT_THAT(line, StartsWith("Error "));
  // Another batch of the same period is written.
  session().GLO().ENVIO = "02";
  // The batch code is part of the key, so numbers 1 and 2 are free again under 02.
  ASSERT_EQ(Run().outcome, RunOutcome::kCompleted);
  EXPECT_EQ(Novelties().size(), 4u);
}

ZORVE_INSTANTIATE_FOR_ENGINES(NoveltyTest);

}  // namespace
}  // namespace zorve::testing
