/*
 * Fills the payroll tables with a small made-up plant: two periods, two bonus concepts with their
 * variables and tiers, a month of production, and as many employees as the options ask for. Each
 * table has an Inserter that gathers rows into large INSERTs and must be flushed, since rows still
 * held are dropped with it. Random draws come from one seeded generator in program order, while an
 * employee's special cases follow from the employee's number alone. BuildDemoDatabase wraps the
 * filling in a transaction; FillDemoDatabase leaves that to its caller.
 */
#include "host/demo/demo_database.h"

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/db/transaction.h"

namespace zorve::host {
namespace {

// Rows of one table, inserted kRows to a statement (one prepared INSERT with
// kRows groups of placeholders) and the rest by a shorter one at Flush().
class Inserter {
 public:
  // Multiplied by the column count this gives the values bound at once: EMP's 14 columns make
  // 2,800, which must stay within the engine's parameter limit.
  static constexpr std::size_t kRows = 200;

  // The table and column names are kept as views, so they must outlive the inserter; string
  // literals do.
  Inserter(Connection& db, std::string_view table,
           std::initializer_list<std::string_view> columns)
      : db_(db), table_(table), columns_(columns) {
    values_.reserve(kRows * columns_.size());
  }

  // A row must have exactly one value per column: the values are stored end to end, so a short row
  // would shift all that follow. The 200th row triggers the sending.
  bool Add(std::initializer_list<Value> row, ErrorState& err) {
    values_.insert(values_.end(), row.begin(), row.end());
    if (values_.size() < kRows * columns_.size()) return true;
    // The full-size statement is prepared when the first batch fills, then reused; small tables
    // never need it.
    if (!full_ && !(full_ = Prepare(kRows, err))) return false;
    return Send(*full_, err);
  }

  // Inserts the rows still held.
  bool Flush(ErrorState& err) {
    // After exactly 200 rows nothing is held, and a statement with no VALUES group would not be
    // valid SQL. After 250 rows, 50 go here.
    if (values_.empty()) return true;
    std::unique_ptr<Statement> rest = Prepare(values_.size() / columns_.size(), err);
    return rest && Send(*rest, err);
  }

 private:
  // Names go into the SQL unquoted, so they must be plain identifiers from the code, not input.
  std::unique_ptr<Statement> Prepare(std::size_t rows, ErrorState& err) {
    std::string sql = "INSERT INTO " + std::string(table_) + " (";
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (c) sql += ", ";
      sql += columns_[c];
    }
    sql += ") VALUES ";
    // Numbering runs on across rows to match the flat order of values_: with three columns, the
    // second row starts at placeholder 4.
    int n = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      sql += r ? ", (" : "(";
      for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (c) sql += ", ";
        sql += db_.Placeholder(++n);
      }
      sql += ")";
    }
    return db_.Prepare(sql, err);
  }

  bool Send(Statement& stmt, ErrorState& err) {
    const bool ok = stmt.Run(values_, err);
    // Cleared on failure too; the reserved storage stays for the next batch.
    values_.clear();
    return ok;
  }

  Connection& db_;
  std::string_view table_;
  std::vector<std::string_view> columns_;
  std::vector<Value> values_;
  std::unique_ptr<Statement> full_;
};

// Zero padding makes every date ten characters, so comparing the texts compares the dates.
std::string IsoDate(int year, int month, int day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

// The name draws use 0 to 11, so a change in either list's length must be made there as well.
constexpr std::array<std::string_view, 12> kFirstNames = {
    "Ana", "José", "María", "Iñaki", "Lucía", "Raúl",
    "Begoña", "Andrés", "Sofía", "Ramón", "Nuria", "Jesús"};
constexpr std::array<std::string_view, 12> kLastNames = {
    "Muñoz", "García", "Peña", "Díaz", "Ibáñez", "Gómez",
    "Pérez", "Núñez", "Martín", "Güell", "López", "Sáenz"};

bool Fill(Connection& db, const DemoOptions& o, ErrorState& err,
          DemoSummary& summary) {
  // mt19937's sequence is fixed by the standard, and so is this mapping of
  // it (a distribution's is not): a seed gives the same plant everywhere.
  std::mt19937 rng(o.seed);
  // Both ends are included: uniform(700, 1350) adds rng() % 651 to 700. lo must not exceed hi.
  auto uniform = [&](int lo, int hi) {
    return lo + static_cast<int>(rng() % static_cast<std::uint32_t>(hi - lo + 1));
  };

  Inserter cpr(db, "CPR", {"TIPO_NOM", "CLASE_NOM", "ANO", "MES", "PRD",
                           "DESCRIPCION", "FECHA_INICIO", "FECHA_FIN",
                           "FRECUENCIA"});
  if (!cpr.Add({"01", "OBR", "2026", "11", "01", "Noviembre 2026 obreros",
                "2026-11-01", "2026-11-30", "M"}, err) ||
      !cpr.Add({"01", "OBR", "2026", "12", "01", "Diciembre 2026 obreros",
                "2026-12-01", "2026-12-31", "M"}, err) ||
      !cpr.Flush(err))
    return false;

  Inserter cpt(db, "CPT", {"CODIGO", "DESCRIPCION"});
  if (!cpt.Add({"PRO", "Prima de producción"}, err) ||
      !cpt.Add({"PRC", "Prima de producción y calidad"}, err) || !cpt.Flush(err))
    return false;

  Inserter vsv(db, "VSV", {"NOMBRE", "VALOR", "DESCRIPCION", "TIPO"});
  if (!vsv.Add({"Dtj:Debug", "0", "Ver Generacion de Primas de Produccion",
                "Numerica"}, err) ||
      !vsv.Add({"NVDJ:INDICESTRUC", "L1-ENVASADO",
                "Indice de Estructura Administrativa", "Alfanumerica"}, err) ||
      !vsv.Flush(err))
    return false;

  Inserter var(db, "VARCPT", {"CONCEPTO", "NOMBRE", "VALOR"});
  // The stated size must match the entries: a missing one would hold null pointers, from which no
  // text can be made.
  const std::array<std::array<const char*, 3>, 11> variables = {{
      {"PRO", "Dtj:Tabla", "TAB-UNIDADES"},
      {"PRO", "Dtj:TipoTabla", "S"},
      {"PRO", "Dtj:Porc", "10000"},
      {"PRO", "Dtj:CodigoNVDJ", "UNIDADES"},
      {"PRC", "Dtj:Tabla", "TAB-UNIDADES"},
      {"PRC", "Dtj:TipoTabla", "C"},
      {"PRC", "Dtj:Porc", "5000"},
      {"PRC", "Dtj:CodigoNVDJ1", "UNIDADES"},
      {"PRC", "Dtj:CodigoNVDJ2", "CALIDAD"},
      {"PRC", "Dtj:Tabla1", "TAB-UNIDADES"},
      {"PRC", "Dtj:Tabla2", "TAB-CALIDAD"},
  }};
  for (const auto& v : variables)
    if (!var.Add({v[0], v[1], v[2]}, err)) return false;
  if (!var.Flush(err)) return false;

  // Units packed per day earn more in steps; a quality of 95 % or more earns
  // its own factor, which beats the units' on good days.
  Inserter tim(db, "TIM", {"TABLA", "DESDE", "HASTA", "FACTOR"});
  const std::array<std::tuple<const char*, double, double, double>, 6> tiers = {{
      {"TAB-UNIDADES", 800, 999, 2500},
      {"TAB-UNIDADES", 1000, 1199, 4000},
      {"TAB-UNIDADES", 1200, 99999, 6000},
      {"TAB-CALIDAD", 95, 97, 3000},
      {"TAB-CALIDAD", 98, 99, 5000},
      {"TAB-CALIDAD", 100, 100, 7000},
  }};
  for (const auto& [tabla, desde, hasta, factor] : tiers)
    if (!tim.Add({tabla, desde, hasta, factor}, err)) return false;
  if (!tim.Flush(err)) return false;

  // A month of daily production on both lines (Sundays idle).
  Inserter nvdj(db, "NVDJ", {"INDICE", "CODIGO", "FECHA", "DESCRIPCION",
                             "CANTIDAD"});
  for (const char* line : {"L1-ENVASADO", "L2-ETIQUETADO"}) {
    for (int day = 1; day <= 30; ++day) {
      // Skips days 1, 8, 15, 22 and 29. The remaining 25 days, on two lines with two rows each,
      // make 100 rows, so all of them go in at Flush.
      if (day % 7 == 1) continue;  // 2026-11-01 is a Sunday
      const std::string date = IsoDate(2026, 11, day);
      // These draws precede the employees' names in the same random sequence, so one more or fewer
      // here changes the names too. Units can fall below the lowest tier, 800.
      const double units = uniform(700, 1350);
      // Tenths of a percent, from 90.0 to 100.0.
      const double quality = uniform(900, 1000) / 10.0;
      if (!nvdj.Add({line, "UNIDADES", date, "Unidades envasadas", units}, err) ||
          !nvdj.Add({line, "CALIDAD", date, "Porcentaje de calidad", quality}, err))
        return false;
    }
  }
  if (!nvdj.Flush(err)) return false;

  Inserter madj(db, "MADJ", {"CODIGO", "DESCRIPCION", "AGRUPACION", "DATO",
                             "CONCEPTO"});
  if (!madj.Add({"M01", "Producción turno A", "TURNO", "L1-A", "PRO"}, err) ||
      !madj.Add({"M02", "Producción y calidad turno B", "TURNO", "L1-B", "PRC"},
                err) ||
      !madj.Flush(err))
    return false;

  Inserter emp(db, "EMP", {"CODIGO", "NOMBRE", "FECHA_INGRESO", "CENTRO_COSTO",
                           "DEPARTAMENTO", "TIPO_NOM", "CLASE_NOM", "CARGO",
                           "SECCION", "SUCURSAL", "UNIDAD", "EXCLUIDO",
                           "PROYECTO", "GRUPO"});
  // Filled alongside emp but sent at its own pace: with the extra shift rows it reaches 200 at
  // employee 190, before emp sends its first batch, so these rows can arrive ahead of their
  // employees.
  Inserter ogr(db, "OGR", {"EMPLEADO", "AGRUPACION", "DATO", "OFICIO"});
  const std::array<const char*, 4> trades = {"OPERARIO", "MECANICO",
                                             "ENVASADOR", "SUPERVISOR"};
  summary = DemoSummary{};
  for (int i = 1; i <= o.employees; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "E%06d", i);
    const std::string name =
        std::string(kFirstNames[static_cast<std::size_t>(uniform(0, 11))]) + " " +
        std::string(kLastNames[static_cast<std::size_t>(uniform(0, 11))]);
    // The cases overlap, so the summary's counts do not add up to separate groups: employee 30 is
    // both excluded and of the other class, and 84 both starts mid-period and works both shifts.
    const bool mid_period = i % 7 == 0;
    const bool excluded = i % 10 == 0;
    const bool other_class = i % 15 == 0;
    const bool both_shifts = i % 20 == 4;
    const bool shift_a = i % 2 == 1;
    ++summary.employees;
    summary.mid_period += mid_period;
    summary.excluded += excluded;
    summary.other_class += other_class;
    summary.both_shifts += both_shifts;
    // Mid-period starters join on 16 November, inside the first period; the others between 2020
    // and 2025, such as 2022-09-01 for employee 8.
    const Value start = mid_period ? Value{IsoDate(2026, 11, 16)}
                                   : Value{IsoDate(2020 + i % 6, 1 + i % 12, 1)};
    // Tied to the shift through the number's parity: odd numbers, shift A, are mechanics or
    // supervisors.
    const char* trade = trades[static_cast<std::size_t>(i % 4)];
    if (!emp.Add({code, name, start, "CC-100", "PRODUCCION", "01",
                  other_class ? "EMP" : "OBR", trade, "ENVASADO", "PLANTA-1",
                  shift_a ? "TURNO-A" : "TURNO-B", excluded ? "X" : "", "P-2026",
                  "G1"},
                 err))
      return false;
    if (!ogr.Add({code, "TURNO", shift_a ? "L1-A" : "L1-B", trade}, err))
      return false;
    // Numbers 4, 24, 44 and so on are even, so the row above gave them L1-B and this one adds
    // L1-A.
    if (both_shifts && !ogr.Add({code, "TURNO", shift_a ? "L1-B" : "L1-A", trade}, err))
      return false;
  }
  return emp.Flush(err) && ogr.Flush(err);
}

}  // namespace

// The summary is copied out before the commit, so it counts only when this returns true.
bool BuildDemoDatabase(Connection& db, const DemoOptions& options,
                       ErrorState& err, DemoSummary* summary) {
  return InTransaction(db, err,
                       [&] { return FillDemoDatabase(db, options, err, summary); });
}

// Begins no transaction: after a failure, batches already sent remain until the caller rolls back.
bool FillDemoDatabase(Connection& db, const DemoOptions& options,
                      ErrorState& err, DemoSummary* summary) {
  // Counted in a local, so a failed fill leaves the caller's summary untouched.
  DemoSummary made;
  if (!Fill(db, options, err, made)) return false;
  if (summary) *summary = made;
  return true;
}

}  // namespace zorve::host
