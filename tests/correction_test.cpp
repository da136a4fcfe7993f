// Corrections of a closed batch through the `zorve` program, on each
// engine: November of the demo closed, then one change of its inputs after
// another (a quantity raised, a production row removed, an employee
// excluded, a late row, nothing), each corrected into December's batch 02;
// what each correct writes is checked against the difference worked out
// independently, from a fresh run of November under another batch code
// against what was paid so far. Then every refusal, the correction batch's
// own life (four eyes, approve, close), and the closed batch untouched
// throughout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/cli/exit_codes.h"
#include "host/db/open.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/batch/batch_digest.h"
#include "host/runtime/correction/correction.h"
#include "host/runtime/session.h"
#include "run/generate.h"
#include "support/cli_runner.h"
#include "support/demo_target.h"
#include "support/engines.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace zorve::cli {
namespace {

using ::testing::HasSubstr;
using testing::CliResult;
using testing::RunZorve;

// Per employee, concept and date: quantity and value.
using Amounts = std::map<std::tuple<std::string, std::string, std::string>,
                         std::pair<double, double>>;

class CorrectionTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunZorve({"demo", demo_.target()}).code, kExitOk);
    ASSERT_EQ(RunZorve(Args("run", "11", "01", {"--quiet"})).code, kExitOk);
    ASSERT_EQ(RunZorve({"policy", demo_.target(), "--four-eyes", "off"}).code, kExitOk);
  }

  std::vector<std::string> Args(const std::string& verb, const std::string& mes,
                                const std::string& envio,
                                std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {verb, demo_.target()};
    for (const std::string& f : testing::PeriodFlags(envio)) args.push_back(f);
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "--mes") args[i + 1] = mes;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  CliResult Correct(std::vector<std::string> extra = {}, const std::string& into = "2026-12-01/02",
                    const std::string& mes = "11", const std::string& envio = "01") {
    extra.push_back("--into");
    extra.push_back(into);
    return RunZorve(Args("correct", mes, envio, extra));
  }

  void Exec(const std::string& sql) {
    ErrorState err;
    ASSERT_TRUE(demo_.db().ExecuteScript(sql, err)) << sql << ": " << err.driver_text;
  }
  std::string Query(const std::string& sql) { return testing::QueryText(demo_.db(), sql); }

  // Sums per employee, concept and date of the NVN rows `where` selects,
  // the triples that add up to nothing left out.
  Amounts Sums(const std::string& where) {
    Amounts out;
    for (const std::string& row : testing::QueryRows(
             demo_.db(), "SELECT EMPLEADO, CONCEPTO, FECHA, SUM(CANTIDAD), SUM(VALOR) FROM NVN "
                         "WHERE " + where + " GROUP BY EMPLEADO, CONCEPTO, FECHA")) {
      std::vector<std::string> c;
      std::string::size_type from = 0, bar;
      while ((bar = row.find('|', from)) != std::string::npos) {
        c.push_back(row.substr(from, bar - from));
        from = bar + 1;
      }
      c.push_back(row.substr(from));
      const double q = std::stod(c[3]), v = std::stod(c[4]);
      if (std::abs(q) > 1e-9 || std::abs(v) > 1e-9) out[{c[0], c[1], c[2]}] = {q, v};
    }
    return out;
  }
  // What was paid for November's batch 01: the batch and its corrections.
  Amounts Paid() {
    return Sums("(MES = '11' AND ENVIO = '01') OR (MES = '12' AND OBSERVACION = 'CORR "
                "2026-11-01/01')");
  }
  // What today's inputs give for November: a run under batch 09, taken
  // away again.
  Amounts Due() {
    EXPECT_EQ(RunZorve(Args("run", "11", "09", {"--quiet"})).code, kExitOk);
    Amounts due = Sums("MES = '11' AND ENVIO = '09'");
    EXPECT_EQ(RunZorve(Args("reverse", "11", "09")).code, kExitOk);
    return due;
  }
  std::string Digest(const std::string& mes, const std::string& envio) {
    host::BatchKey key{"01", "OBR", "2026", mes, "01", envio};
    std::string digest;
    ErrorState err;
    EXPECT_TRUE(host::ReadBatchDigest(demo_.db(), key, digest, err)) << err.driver_text;
    return digest;
  }

  testing::DemoTarget demo_{GetParam()};
};
ZORVE_INSTANTIATE_FOR_ENGINES(CorrectionTest);

TEST_P(CorrectionTest, EachChangeIsPaidOrRecoveredOnceAndTheClosedBatchStaysAsClosed) {
  ASSERT_EQ(RunZorve(Args("approve", "11", "01")).code, kExitOk);
  ASSERT_EQ(RunZorve(Args("close", "11", "01")).code, kExitOk);
  const std::string closed_digest = Digest("11", "01");
  const std::string lote = Query("SELECT HUELLA FROM LOTE WHERE MES = '11'");
  ASSERT_EQ(lote, closed_digest);

  struct Scenario {
    const char* name;
    const char* sql;   // the change of the inputs; null: none
    bool up, down;     // whether it pays up, recovers
  };
  const Scenario scenarios[] = {
      {"nothing changed", nullptr, false, false},
      {"a quantity raised",
       "UPDATE NVDJ SET CANTIDAD = 1250 WHERE INDICE = 'L1-ENVASADO' AND CODIGO = 'UNIDADES' "
       "AND FECHA = '2026-11-03'",
       true, false},
      {"a production row removed",
       "DELETE FROM NVDJ WHERE INDICE = 'L1-ENVASADO' AND CODIGO = 'UNIDADES' AND FECHA = "
       "'2026-11-04'",
       false, true},
      {"an employee excluded since", "UPDATE EMP SET EXCLUIDO = 'X' WHERE CODIGO = 'E000003'",
       false, true},
      {"a late row",
       "INSERT INTO NVDJ (INDICE, CODIGO, FECHA, DESCRIPCION, CANTIDAD) VALUES "
       "('L1-ENVASADO', 'UNIDADES', '2026-11-01', 'Unidades envasadas', 1000)",
       true, false},
      {"nothing changed since the last correction", nullptr, false, false},
  };
  double first = 1;
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    if (s.sql) Exec(s.sql);
    // The difference worked out from two runs: the one paid and one now.
    const Amounts paid = Paid(), due = Due();
    Amounts expected;
    for (const auto& [k, a] : due) {
      auto it = paid.find(k);
      const std::pair<double, double> p = it == paid.end() ? std::pair{0.0, 0.0} : it->second;
      if (std::abs(a.first - p.first) > 1e-9 || std::abs(a.second - p.second) > 1e-9)
        expected[k] = {a.first - p.first, a.second - p.second};
    }
    for (const auto& [k, p] : paid)
      if (!due.count(k)) expected[k] = {-p.first, -p.second};
    double up = 0, down = 0;
    for (const auto& [k, a] : expected) (a.second > 0 ? up : down) += a.second;
    EXPECT_EQ(up > 0, s.up);
    EXPECT_EQ(down < 0, s.down);

    const CliResult dry = Correct({"--dry-run", "--json"});
    ASSERT_EQ(dry.code, kExitOk) << dry.err;
    const nlohmann::json d = nlohmann::json::parse(dry.out);
    EXPECT_EQ(d["lines"].size(), expected.size());
    EXPECT_DOUBLE_EQ(d["paid_up"]["value"].get<double>(), up);
    EXPECT_DOUBLE_EQ(d["recovered"]["value"].get<double>(), down);
    EXPECT_EQ(d["written"], 0);

    const std::string before = Query("SELECT COUNT(*) FROM NVN WHERE MES = '12'");
    const CliResult r = Correct();
    ASSERT_EQ(r.code, kExitOk) << r.err;
    if (expected.empty()) {
      EXPECT_THAT(r.out, HasSubstr("Nothing to correct"));
      EXPECT_EQ(Query("SELECT COUNT(*) FROM NVN WHERE MES = '12'"), before);
    } else {
      EXPECT_THAT(r.out, HasSubstr("Wrote " + std::to_string(expected.size()) + " record"));
      // Numbered after the batch's last record, each the difference.
      EXPECT_EQ(Query("SELECT MIN(CONSECUTIVO) FROM NVN WHERE MES = '12' AND ENVIO = '02' AND "
                      "CONSECUTIVO > " + before),
                testing::ValueText(host::Value{first}));
      first += static_cast<double>(expected.size());
      EXPECT_EQ(Sums("MES = '12' AND ENVIO = '02' AND CONSECUTIVO > " + before), expected);
      EXPECT_EQ(Query("SELECT COUNT(*) FROM NVN WHERE MES = '12' AND ENVIO = '02' AND "
                      "(OBSERVACION <> 'CORR 2026-11-01/01' OR FECHA_FIN <> '2026-12-31' OR "
                      "HORAS <> 0)"),
                "0");
    }
    // Paid and its corrections now add up to what today's inputs give.
    EXPECT_EQ(Paid(), Due());
    EXPECT_EQ(Digest("11", "01"), closed_digest);
  }
  // The excluded employee has every record recovered: nothing paid now.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM (SELECT FECHA FROM NVN WHERE EMPLEADO = 'E000003' AND "
                  "((MES = '11' AND ENVIO = '01') OR MES = '12') GROUP BY FECHA, CONCEPTO "
                  "HAVING abs(SUM(VALOR)) > 0.000001) t"),
            "0");
  // A negative value is recovered, with the employee's data as a generation
  // writes it.
  EXPECT_EQ(Query("SELECT DEPARTAMENTO FROM NVN WHERE MES = '12' AND EMPLEADO = 'E000003' AND "
                  "VALOR < 0 ORDER BY CONSECUTIVO LIMIT 1"),
            Query("SELECT DEPARTAMENTO FROM EMP WHERE CODIGO = 'E000003'"));
  // The register: each correct names the batch it corrects; CORR one row
  // per correct that wrote.
  const nlohmann::json runs = nlohmann::json::parse(RunZorve({"runs", demo_.target(), "--json"}).out);
  int corrects = 0;
  for (const nlohmann::json& e : runs) {
    if (e["action"] != "correct" || e["outcome"] != "completed") continue;
    ++corrects;
    EXPECT_EQ(e["options"], "corrects 2026-11-01/01");
    EXPECT_EQ(e["period"]["mes"], "12");
    EXPECT_EQ(e["period"]["envio"], "02");
  }
  EXPECT_EQ(corrects, 6);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM CORR WHERE CORR_MES = '11' AND CORR_ENVIO = '01' AND "
                  "MES = '12' AND ENVIO = '02'"),
            "4");
  EXPECT_EQ(Query("SELECT SUM(REGISTROS) FROM CORR"),
            Query("SELECT COUNT(*) FROM NVN WHERE MES = '12' AND ENVIO = '02'"));
  EXPECT_THAT(RunZorve({"runs", demo_.target()}).out, HasSubstr("corrects 2026-11-01/01"));
  EXPECT_EQ(Query("SELECT HUELLA FROM LOTE WHERE MES = '11'"), lote);

  // The reports: the batch of corrections says what it corrects, per
  // concept and employee; the closed batch lists its corrections.
  const CliResult december = RunZorve(Args("report", "12", "02", {"--json"}));
  ASSERT_EQ(december.code, kExitOk) << december.err;
  const nlohmann::json of = nlohmann::json::parse(december.out)["corrections"]["corrects"];
  ASSERT_EQ(of.size(), 1u);
  EXPECT_EQ(of[0]["batch"]["mes"], "11");
  EXPECT_EQ(of[0]["entries"].size(), 4u);
  EXPECT_DOUBLE_EQ(of[0]["difference"].get<double>(),
                   std::stod(Query("SELECT SUM(VALOR) FROM NVN WHERE MES = '12' AND ENVIO = '02'")));
  double per_employee = 0;
  for (const nlohmann::json& e : of[0]["employees"]) {
    per_employee += e["difference"].get<double>();
    if (e["employee"] == "E000003") {
      EXPECT_EQ(e["due"], 0);  // excluded: nothing due
    }
  }
  EXPECT_DOUBLE_EQ(per_employee, of[0]["difference"].get<double>());
  const CliResult november = RunZorve(Args("report", "11", "01", {"--json"}));
  const nlohmann::json by = nlohmann::json::parse(november.out)["corrections"]["corrected_by"];
  EXPECT_EQ(by.size(), 4u);
  EXPECT_EQ(by[0]["into"]["envio"], "02");
  EXPECT_EQ(by[0]["first_number"], 1);
}

TEST_P(CorrectionTest, RefusalsSayWhatToDoAndChangeNothing) {
  // A record of a run's in December's batch 03.
  Exec("INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, CONSECUTIVO, EMPLEADO, "
       "CONCEPTO, VALOR, FECHA_FIN, FECHA) VALUES ('01', 'OBR', '2026', '12', '01', '03', 1, "
       "'E000001', 'PRO', 100, '2026-12-31', '2026-12-01')");
  struct Step {
    std::vector<std::string> args;  // empty: correct Nov 01 into `into`
    const char* into;
    int code;
    const char* says;
  };
  const std::string nvn = "SELECT COUNT(*) FROM NVN";
  auto refused = [&](const CliResult& r, int code, const char* says) {
    EXPECT_EQ(r.code, code) << r.err;
    EXPECT_THAT(r.err, HasSubstr(says));
    EXPECT_EQ(r.out, "");
  };
  const std::string count = Query(nvn);
  refused(Correct(), kExitBatchState, "is written, not closed");
  refused(Correct(), kExitBatchState, "zorve run --replace");
  ASSERT_EQ(RunZorve(Args("approve", "11", "01")).code, kExitOk);
  refused(Correct(), kExitBatchState, "is approved, not closed");
  refused(Correct(), kExitBatchState, "zorve reopen first");
  ASSERT_EQ(RunZorve(Args("close", "11", "01")).code, kExitOk);
  Exec("UPDATE NVDJ SET CANTIDAD = 1250 WHERE INDICE = 'L1-ENVASADO' AND CODIGO = 'UNIDADES' "
       "AND FECHA = '2026-11-03'");
  refused(Correct({}, "2026-12-01/02", "11", "07"), kExitNoBatch, "holds no record of batch");
  refused(Correct({}, "2027-05-01/02"), kExitUsage, "does not exist");
  refused(Correct({}, "2026-11-01/01"), kExitUsage, "names the batch corrected");
  refused(Correct({}, "2026-12-01/03"), kExitBatchExists, "not corrections (a run's batch)");
  refused(Correct({}, "2026-10-01/02"), kExitUsage, "is not of a later period");
  refused(Correct({}, "2026-12-01"), kExitUsage, "--into takes ANO-MES-PRD/ENVIO");
  refused(Correct({}, "2026-12-01/0\x1b"), kExitUsage, "--into");
  EXPECT_EQ(Query(nvn), count);
  // Every refusal that reached the database is registered.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM EJE WHERE ACCION = 'correct' AND RESULTADO = 'refused'"),
            "9");

  // The batch of corrections lives like any batch: four eyes, approve,
  // close; then it takes no more corrections, and is not itself corrected.
  ASSERT_EQ(Correct().code, kExitOk);
  const std::string written = Query(nvn);
  ASSERT_EQ(RunZorve({"policy", demo_.target(), "--four-eyes", "on"}).code, kExitOk);
  const CliResult self = RunZorve(Args("approve", "12", "02"));
  EXPECT_EQ(self.code, kExitTransition) << self.out;
  ASSERT_EQ(RunZorve({"policy", demo_.target(), "--four-eyes", "off"}).code, kExitOk);
  ASSERT_EQ(RunZorve(Args("approve", "12", "02")).code, kExitOk);
  Exec("UPDATE NVDJ SET CANTIDAD = 1300 WHERE INDICE = 'L1-ENVASADO' AND CODIGO = 'UNIDADES' "
       "AND FECHA = '2026-11-05'");
  refused(Correct(), kExitBatchState, "target batch 2026-12-01/02 is approved");
  ASSERT_EQ(RunZorve(Args("close", "12", "02")).code, kExitOk);
  refused(Correct(), kExitBatchState, "target batch 2026-12-01/02 is closed");
  refused(Correct({}, "2027-01-01/02", "12", "02"), kExitUsage,
          "is itself a batch of corrections");
  EXPECT_EQ(Query(nvn), written);
  // The next batch code of December takes the new difference only.
  const CliResult next = Correct({}, "2026-12-01/04");
  ASSERT_EQ(next.code, kExitOk) << next.err;
  EXPECT_THAT(next.out, HasSubstr("numbers 1 to"));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM NVN WHERE MES = '12' AND ENVIO = '04' AND FECHA <> "
                  "'2026-11-05'"),
            "0");
}

// explain of an employee in the batch of corrections: each concept and
// date of the corrected period as paid (the closed batch), as this batch
// corrects it and as the inputs give it now, each figure what NVN holds
// (or a fresh run gives); what is left is what the next correct writes.
TEST_P(CorrectionTest, ExplainShowsEachLineAsPaidThenAndAsComputedNow) {
  ASSERT_EQ(RunZorve(Args("approve", "11", "01")).code, kExitOk);
  ASSERT_EQ(RunZorve(Args("close", "11", "01")).code, kExitOk);
  Exec("UPDATE NVDJ SET CANTIDAD = 1250 WHERE INDICE = 'L1-ENVASADO' AND CODIGO = 'UNIDADES' "
       "AND FECHA = '2026-11-03'");
  Exec("UPDATE EMP SET EXCLUIDO = 'X' WHERE CODIGO = 'E000003'");
  ASSERT_EQ(Correct().code, kExitOk);
  const Amounts due = Due();
  auto explain = [&](const std::string& employee, std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--employee", employee});
    return RunZorve(Args("explain", "12", "02", extra));
  };
  // Per concept and date of the employee, from JSON's lines.
  auto side = [](const nlohmann::json& x, const std::string& employee, const char* which) {
    Amounts out;
    for (const nlohmann::json& l : x["corrects"][0]["lines"]) {
      const double q = l[which]["quantity"].get<double>(), v = l[which]["value"].get<double>();
      if (std::abs(q) > 1e-9 || std::abs(v) > 1e-9)
        out[{employee, l["concept"].get<std::string>(), l["date"].get<std::string>()}] = {q, v};
    }
    return out;
  };
  auto of = [](const Amounts& all, const std::string& employee) {
    Amounts out;
    for (const auto& [k, a] : all)
      if (std::get<0>(k) == employee) out[k] = a;
    return out;
  };
  struct Case {
    const char* employee;
    const char* change;  // what happened to them
  };
  const Case cases[] = {{"E000001", "a quantity raised"},
                        {"E000003", "excluded since"},
                        {"E000002", "unchanged"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.employee) + ": " + c.change);
    const std::string e = c.employee;
    const CliResult r = explain(e, {"--json"});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    const nlohmann::json x = nlohmann::json::parse(r.out);
    EXPECT_EQ(x["employee"], e);
    ASSERT_EQ(x["corrects"].size(), 1u);
    EXPECT_EQ(x["corrects"][0]["batch"], "2026-11-01/01");
    EXPECT_EQ(side(x, e, "closed"), Sums("MES = '11' AND ENVIO = '01' AND EMPLEADO = '" + e + "'"));
    EXPECT_EQ(side(x, e, "this_batch"),
              Sums("MES = '12' AND ENVIO = '02' AND EMPLEADO = '" + e + "'"));
    EXPECT_EQ(side(x, e, "due"), of(due, e));
    EXPECT_EQ(side(x, e, "elsewhere"), Amounts{});
    EXPECT_EQ(side(x, e, "left"), Amounts{});
    EXPECT_EQ(x["corrects"][0]["left_to_correct"], false);
    // The employee as the inputs give November now.
    EXPECT_EQ(x["corrects"][0]["explanation"]["batch"], "01/OBR 2026-11 period 01, batch 01");
  }
  const CliResult excluded = explain("E000003");
  EXPECT_THAT(excluded.out, HasSubstr("a batch of corrections of 2026-11-01/01"));
  EXPECT_THAT(excluded.out, HasSubstr("E000003 was not selected: excluded"));
  EXPECT_THAT(excluded.out, HasSubstr("Nothing is left to correct"));

  // A further change, not corrected yet: what is left is what a correct
  // would write for the employee now, in text, JSON and the page.
  Exec("UPDATE NVDJ SET CANTIDAD = 1300 WHERE INDICE = 'L1-ENVASADO' AND CODIGO = 'UNIDADES' "
       "AND FECHA = '2026-11-05'");
  const nlohmann::json pending = nlohmann::json::parse(Correct({"--dry-run", "--json"}).out);
  Amounts would;
  for (const nlohmann::json& l : pending["lines"])
    if (l["employee"] == "E000001")
      would[{"E000001", l["concept"].get<std::string>(), l["date"].get<std::string>()}] = {
          l["quantity"].get<double>(), l["value"].get<double>()};
  ASSERT_FALSE(would.empty());
  testing::TempDir dir;
  const std::string page = dir.File("e1.html");
  const CliResult now = explain("E000001", {"--json", "--html", page});
  ASSERT_EQ(now.code, kExitOk) << now.err;
  const nlohmann::json x = nlohmann::json::parse(now.out);
  EXPECT_EQ(side(x, "E000001", "left"), would);
  EXPECT_EQ(x["corrects"][0]["left_to_correct"], true);
  EXPECT_THAT(explain("E000001").out, HasSubstr("Left to correct: "));
  const std::string html = testing::FileText(page);
  EXPECT_THAT(html, HasSubstr("<section id=\"corrects-1\">"));
  EXPECT_THAT(html, HasSubstr("Left to correct: "));
  // Nothing kept: the batches as they were, a dry run registered per
  // explanation.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM NVN WHERE MES = '12' AND ENVIO = '02'"),
            Query("SELECT SUM(REGISTROS) FROM CORR"));
  EXPECT_EQ(explain("NOBODY").code, kExitNotEmployee);
}

// Whether process `pid` is still at work (not ended, not waited for).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  return stat >> pid_text >> name >> state && state != "Z";
}

// Another session writing the target batch while correct runs: correct
// waits for it (the batch's lock, SQLite's write lock, on PostgreSQL NVN's
// lock before it numbers), then numbers after what that session wrote, or
// refuses what is no correction; nothing of either is lost or mixed.
TEST_P(CorrectionTest, AnotherSessionWritingTheTargetMeanwhileIsWaitedFor) {
  // Two closed batches of November, corrected into one December batch.
  ASSERT_EQ(RunZorve(Args("run", "11", "03", {"--quiet"})).code, kExitOk);
  for (const char* envio : {"01", "03"}) {
    ASSERT_EQ(RunZorve(Args("approve", "11", envio)).code, kExitOk);
    ASSERT_EQ(RunZorve(Args("close", "11", envio)).code, kExitOk);
  }
  const host::BatchKey target{"01", "OBR", "2026", "12", "01", "02"};
  auto args = [&](const char* envio) {
    return Args("correct", "11", envio, {"--into", "2026-12-01/02"});
  };
  auto paid = [&](const char* envio) {
    return Sums(std::string("(MES = '11' AND ENVIO = '") + envio +
                "') OR (MES = '12' AND ENVIO = '02' AND OBSERVACION = 'CORR 2026-11-01/" + envio +
                "')");
  };
  auto numbered_once = [&] {
    EXPECT_EQ(Query("SELECT COUNT(DISTINCT CONSECUTIVO) FROM NVN WHERE MES = '12' AND ENVIO = '02'"),
              Query("SELECT COUNT(*) FROM NVN WHERE MES = '12' AND ENVIO = '02'"));
    EXPECT_EQ(Query("SELECT MAX(CONSECUTIVO) FROM NVN WHERE MES = '12' AND ENVIO = '02'"),
              Query("SELECT COUNT(*) FROM NVN WHERE MES = '12' AND ENVIO = '02'"));
  };
  struct Case {
    const char* name;
    // Whether the other session takes the target batch's lock, as zorve's
    // verbs do (SQL of its own takes none; on SQLite any writer holds the
    // write lock).
    bool lock;
    // What it writes in its open transaction; empty: nothing.
    const char* sql;
    int code;  // each correct's exit
    const char* says;
  };
  const std::string record =
      "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, CONSECUTIVO, EMPLEADO, "
      "CONCEPTO, CANTIDAD, VALOR, FECHA_FIN, FECHA, OBSERVACION) SELECT '01', 'OBR', '2026', "
      "'12', '01', '02', COALESCE(MAX(CONSECUTIVO), 0) + 1, 'E000001', 'PRO', 0, 0, "
      "'2026-12-31', '2026-11-02', ";
  const std::string by_hand = record + "'CORR 2026-11-01/01' FROM NVN WHERE MES = '12' AND ENVIO = '02'";
  const std::string not_correction = record + "'' FROM NVN WHERE MES = '12' AND ENVIO = '02'";
  const Case cases[] = {
      {"two corrections into one batch at once", true, "", kExitOk, "Wrote "},
      {"a record written by hand meanwhile", false, by_hand.c_str(), kExitOk, "Wrote "},
      {"a record that is no correction written meanwhile", false, not_correction.c_str(),
       kExitBatchExists, "not corrections"},
  };
  double value = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    value += 50;
    Exec("UPDATE NVDJ SET CANTIDAD = " + std::to_string(value) +
         " WHERE INDICE = 'L1-ENVASADO' AND CODIGO = 'UNIDADES' AND FECHA = '2026-11-03'");
    const std::string before = Query("SELECT COUNT(*) FROM NVN WHERE MES = '12' AND ENVIO = '02'");
    ErrorState err;
    host::Connection& other = demo_.db();
    ASSERT_TRUE(other.Begin(err)) << err.driver_text;
    if (c.lock) {
      ASSERT_TRUE(host::LockBatch(other, target, err)) << err.driver_text;
    }
    if (*c.sql) {
      ASSERT_TRUE(other.ExecuteScript(c.sql, err)) << err.driver_text;
    }
    testing::ZorveProcess first(args("01"));
    testing::ZorveProcess second(args("03"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(Running(first.pid()));
    EXPECT_TRUE(Running(second.pid()));
    ASSERT_TRUE(other.Commit(err)) << err.driver_text;
    const CliResult a = first.Wait(std::chrono::seconds(60));
    const CliResult b = second.Wait(std::chrono::seconds(60));
    EXPECT_EQ(a.code, c.code) << a.err;
    EXPECT_EQ(b.code, c.code) << b.err;
    EXPECT_THAT(a.out + a.err, HasSubstr(c.says));
    EXPECT_THAT(b.out + b.err, HasSubstr(c.says));
    numbered_once();
    if (c.code == kExitOk) {
      // Each batch and its corrections add up to what is due; what the
      // other session wrote is still there.
      const Amounts due = Due();
      EXPECT_EQ(paid("01"), due);
      EXPECT_EQ(paid("03"), due);
      EXPECT_GT(std::stoll(Query("SELECT COUNT(*) FROM NVN WHERE MES = '12' AND ENVIO = '02'")),
                std::stoll(before) + (*c.sql ? 1 : 0));
    } else {
      EXPECT_EQ(Query("SELECT COUNT(*) FROM NVN WHERE MES = '12' AND ENVIO = '02'"),
                std::to_string(std::stoll(before) + 1));
    }
  }
}

// The comparison as the records are computed (never written) and the
// database's grouped one of the records written give the same lines, for
// each kind of change at once, on each engine; so does a batch whose
// records are not in a run's order, compared as computed first.
TEST_P(CorrectionTest, TheComparisonAsComputedIsTheDatabases) {
  ASSERT_EQ(RunZorve(Args("approve", "11", "01")).code, kExitOk);
  ASSERT_EQ(RunZorve(Args("close", "11", "01")).code, kExitOk);
  Exec("UPDATE NVDJ SET CANTIDAD = 1250 WHERE INDICE = 'L1-ENVASADO' AND CODIGO = 'UNIDADES' "
       "AND FECHA = '2026-11-03'");
  Exec("UPDATE EMP SET EXCLUIDO = 'X' WHERE CODIGO = 'E000003'");
  ASSERT_EQ(Correct().code, kExitOk);  // corrections already written count as paid
  Exec("DELETE FROM NVDJ WHERE INDICE = 'L1-ENVASADO' AND CODIGO = 'UNIDADES' AND FECHA = "
       "'2026-11-04'");
  Exec("UPDATE EMP SET EXCLUIDO = '' WHERE CODIGO = 'E000003'");
  Exec("UPDATE EMP SET EXCLUIDO = 'X' WHERE CODIGO = 'E000005'");
  auto lines = [&](bool as_computed, bool expect_as_computed) {
    ErrorState err;
    std::unique_ptr<host::Connection> db =
        host::OpenDatabase(demo_.target(), host::OpenMode::kExisting, err);
    EXPECT_NE(db, nullptr) << err.driver_text;
    host::Session session(std::move(db));
    Globals& g = session.GLO();
    g.TIPO_NOM = "01";
    g.CLASE_NOM = "OBR";
    g.ANO = "2026";
    g.MES = "11";
    g.PRD = "01";
    host::CorrectionRequest request;
    request.corrected = {"01", "OBR", "2026", "11", "01", "01"};
    request.target = {"01", "OBR", "2026", "12", "01", "02"};
    request.dry_run = true;
    request.compare_as_generated = as_computed;
    request.keep_lines = true;
    int shown = 0;
    request.each_line = [&](int pass, const host::CorrectionLine&) { shown += pass + 1; };
    request.line_passes = 2;
    const host::CorrectionResult r = host::CorrectBatch(session, &Generate, request);
    EXPECT_EQ(r.run.outcome, host::RunOutcome::kCompleted) << r.run.error;
    EXPECT_EQ(r.compared_as_generated, expect_as_computed);
    EXPECT_EQ(shown, 3 * static_cast<int>(r.lines.size()));  // each line twice
    EXPECT_EQ(r.written, static_cast<std::int64_t>(r.lines.size()));
    std::vector<std::string> out;
    for (const host::CorrectionLine& l : r.lines)
      out.push_back(l.employee + " " + l.concept_code + " " + l.date + " " +
                    testing::ValueText(host::Value{l.paid_value}) + " " +
                    testing::ValueText(host::Value{l.due_value}) + " " +
                    std::to_string(l.paid_records) + " " + std::to_string(l.due_records));
    return out;
  };
  const std::vector<std::string> as_computed = lines(true, true), database = lines(false, false);
  EXPECT_GT(as_computed.size(), 20u);
  EXPECT_EQ(as_computed, database);
  // The closed batch's records out of a run's order (two employees'
  // numbers swapped, as a batch written by hand could be): compared by
  // the database after all, the same lines.
  const std::string n1 = Query("SELECT MIN(CONSECUTIVO) FROM NVN WHERE MES = '11' AND ENVIO = "
                               "'01' AND EMPLEADO = 'E000001'");
  Exec("UPDATE NVN SET CONSECUTIVO = -CONSECUTIVO WHERE MES = '11' AND ENVIO = '01' AND "
       "EMPLEADO = 'E000001'");
  Exec("UPDATE NVN SET CONSECUTIVO = CONSECUTIVO + 100000 WHERE MES = '11' AND ENVIO = '01' "
       "AND CONSECUTIVO < 0");
  EXPECT_EQ(lines(true, false), database);
  EXPECT_FALSE(n1.empty());
  // An index of the operator's on NVN (it could be unique, and refuse a
  // record computed): written and compared by the database.
  Exec("UPDATE NVN SET CONSECUTIVO = 100000 - CONSECUTIVO WHERE MES = '11' AND ENVIO = '01' "
       "AND EMPLEADO = 'E000001'");
  EXPECT_EQ(lines(true, true), database);
  Exec("CREATE INDEX NVN_POR_EMPLEADO ON NVN (EMPLEADO)");
  EXPECT_EQ(lines(true, false), database);
  // A trigger of the operator's on NVN (it could refuse or change a
  // record): written and compared by the database too.
  Exec("DROP INDEX NVN_POR_EMPLEADO");
  EXPECT_EQ(lines(true, true), database);
  Exec(GetParam() == host::Engine::kSqlite
           ? "CREATE TRIGGER NVN_AUDITADO AFTER INSERT ON NVN BEGIN SELECT 1; END"
           : "CREATE FUNCTION nvn_auditado() RETURNS trigger LANGUAGE plpgsql AS "
             "$$ BEGIN RETURN NEW; END $$; CREATE TRIGGER nvn_auditado BEFORE INSERT ON NVN "
             "FOR EACH ROW EXECUTE FUNCTION nvn_auditado()");
  EXPECT_EQ(lines(true, false), database);
}

}  // namespace
}  // namespace zorve::cli
