/*
 * Prepares a small period in a fresh database, runs Generate over it through a recording host and
 * reads back what it wrote. SetUp stores the base rows, opens a session on the database and wraps
 * it in the recorder. Tests add their own rows with the helpers, which build SQL and send it
 * through db_, then call Run. Log and the other readers query through the session's connection.
 */
#include "support/generation_fixture.h"

#include "run/generate.h"
#include "support/period_session.h"

namespace zorve::testing {
namespace {

// RecordedEntry takes no arguments, so Run hands it the recorder through this pointer, which is
// set just before the generation and cleared after it.
RecordingHost* g_recorder = nullptr;

// The library's entry, reached through the recording host.
void RecordedEntry() {
  host::CurrentHostScope scope(g_recorder);
  Generate();
}

}  // namespace

void GenerationTest::SetUp() {
  db_ = TestDatabase::Create(GetParam());
  ASSERT_TRUE(db_);
  Exec("INSERT INTO CPR (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, DESCRIPCION,"
       " FECHA_INICIO, FECHA_FIN, FRECUENCIA) VALUES ('01', 'OBR', '2026',"
       " '11', '01', 'Primera quincena', '2026-11-01', '2026-11-15', 'Q')");
  Exec("INSERT INTO CPT (CODIGO, DESCRIPCION) VALUES ('PRA', 'Prima A')");
  Exec("INSERT INTO VSV (NOMBRE, VALOR, DESCRIPCION, TIPO) VALUES"
       " ('NVDJ:INDICESTRUC', 'L1', '', 'Alfanumerica')");
  SetVariable("PRA", "Dtj:Tabla", "TA");
  SetVariable("PRA", "Dtj:TipoTabla", "S");
  SetVariable("PRA", "Dtj:Porc", "10000");
  SetVariable("PRA", "Dtj:CodigoNVDJ", "KA");
  // On whole numbers the three ranges meet without a gap or an overlap: 2 falls in the first, 3
  // only in the second with factor 20, and 4 in the third.
  Exec("INSERT INTO TIM (TABLA, DESDE, HASTA, FACTOR) VALUES"
       " ('TA', 1, 2, 10), ('TA', 3, 3, 20), ('TA', 4, 100, 30)");

  session_ = OpenPeriodSession(*db_);
  ASSERT_TRUE(session_);
  recorder_ = std::make_unique<RecordingHost>(*session_);
}

void GenerationTest::TearDown() {
  // Taken down in the reverse order of SetUp, as the recorder was built on the session and the
  // session on the database. Resetting a null pointer does nothing, so this also works after a
  // SetUp that stopped early.
  recorder_.reset();
  session_.reset();
  db_.reset();
}

void GenerationTest::Exec(std::string_view sql) { db_->Exec(sql); }

void GenerationTest::AddEmployee(std::string_view code,
                                 std::string_view start_date,
                                 std::string_view grouping,
                                 std::string_view data) {
  const std::string c(code);
  // An empty date is stored as NULL, without quotes, and not as an empty text.
  const std::string start =
      start_date.empty() ? "NULL" : "'" + std::string(start_date) + "'";
  // Each field carries the code behind a prefix of its own: for code E1 the cost centre is CC-E1
  // and the department DP-E1, so a value taken from the wrong column shows in the result.
  Exec("INSERT INTO EMP (CODIGO, NOMBRE, FECHA_INGRESO, CENTRO_COSTO,"
       " DEPARTAMENTO, TIPO_NOM, CLASE_NOM, CARGO, SECCION, SUCURSAL, UNIDAD,"
       " EXCLUIDO, PROYECTO, GRUPO) VALUES ('" + c + "', 'Nombre " + c + "', " +
       start + ", 'CC-" + c + "', 'DP-" + c + "', '01', 'OBR', 'CA-" + c +
       "', 'SE-" + c + "', 'SU-" + c + "', 'UN-" + c + "', '', 'PY-" + c +
       "', 'GR-" + c + "')");
  Exec("INSERT INTO OGR (EMPLEADO, AGRUPACION, DATO, OFICIO) VALUES ('" + c +
       "', '" + std::string(grouping) + "', '" + std::string(data) +
       "', 'OF')");
}

void GenerationTest::AddProduction(std::string_view code, std::string_view date,
                                   std::string_view quantity) {
  // The index L1 is the one SetUp stores under NVDJ:INDICESTRUC. The quantity goes in without
  // quotes, so it must be written as an SQL number, such as 2.5.
  Exec("INSERT INTO NVDJ (INDICE, CODIGO, FECHA, DESCRIPCION, CANTIDAD) VALUES"
       " ('L1', '" + std::string(code) + "', '" + std::string(date) + "', '', " +
       std::string(quantity) + ")");
}

void GenerationTest::SetVariable(std::string_view concept_code,
                                 std::string_view name, std::string_view value) {
  // Deleting first lets a test replace a value from SetUp, such as Dtj:Porc, without leaving two
  // rows of the same name.
  Exec("DELETE FROM VARCPT WHERE CONCEPTO = '" + std::string(concept_code) +
       "' AND NOMBRE = '" + std::string(name) + "'");
  Exec("INSERT INTO VARCPT (CONCEPTO, NOMBRE, VALOR) VALUES ('" +
       std::string(concept_code) + "', '" + std::string(name) + "', '" +
       std::string(value) + "')");
}

void GenerationTest::SetSetting(std::string_view name, std::string_view value) {
  // The new row has an empty description and type, whatever the replaced one had.
  Exec("DELETE FROM VSV WHERE NOMBRE = '" + std::string(name) + "'");
  Exec("INSERT INTO VSV (NOMBRE, VALOR, DESCRIPCION, TIPO) VALUES ('" +
       std::string(name) + "', '" + std::string(value) + "', '', '')");
}

void GenerationTest::RefuseNovelties(std::string_view condition) {
  const std::string c(condition);
  // The condition is SQL about the new row, such as NEW.CONCEPTO = 'PRA', and is pasted into
  // either dialect. SQLite's ABORT undoes the failing statement and leaves the transaction usable,
  // while a PostgreSQL exception blocks the transaction until it is rolled back, at least to a
  // savepoint.
  if (GetParam() == host::Engine::kSqlite) {
    Exec("CREATE TRIGGER refuse_nvn BEFORE INSERT ON NVN WHEN " + c +
         " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  } else {
    // PostgreSQL triggers call a function. It must return NEW for the rows let through, since a
    // null from a BEFORE trigger would skip the insert without an error.
    Exec("CREATE FUNCTION refuse_nvn() RETURNS trigger AS $$ BEGIN IF " + c +
         " THEN RAISE EXCEPTION 'refused by test'; END IF; RETURN NEW; END $$"
         " LANGUAGE plpgsql");
    Exec("CREATE TRIGGER refuse_nvn BEFORE INSERT ON NVN FOR EACH ROW"
         " EXECUTE FUNCTION refuse_nvn()");
  }
}

host::RunReport GenerationTest::Run(host::StopPolicy on_stop) {
  // The services are reset at each call, so one test can run the generation more than once on the
  // same session.
  session_->ResetServices();
  host::RunOptions options;
  options.on_query_failure = on_stop;
  options.when_not_asked = on_stop;
  g_recorder = recorder_.get();
  host::RunReport report = host::RunGeneration(*session_, &RecordedEntry, options);
  g_recorder = nullptr;
  return report;
}

std::vector<std::string> GenerationTest::Log() {
  std::vector<std::string> lines;
  for (std::string& row : Rows("SELECT LINEA FROM RRU ORDER BY ID"))
    lines.push_back(std::move(row));
  return lines;
}

std::vector<std::string> GenerationTest::Rows(std::string_view sql) {
  return QueryRows(session_->db(), sql);
}

std::vector<std::string> GenerationTest::Novelties() {
  return Rows("SELECT CONSECUTIVO, EMPLEADO, CONCEPTO, FECHA, CANTIDAD, VALOR"
              " FROM NVN ORDER BY CONSECUTIVO");
}

}  // namespace zorve::testing
