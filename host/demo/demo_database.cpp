#include "host/demo/demo_database.h"

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

namespace zorve::host {
namespace {

// One prepared INSERT for a table, run once per row.
class Inserter {
 public:
  Inserter(Connection& db, std::string_view table,
           std::initializer_list<std::string_view> columns, ErrorState& err) {
    std::string sql = "INSERT INTO " + std::string(table) + " (";
    std::string values;
    int n = 0;
    for (std::string_view c : columns) {
      if (n > 0) {
        sql += ", ";
        values += ", ";
      }
      sql += c;
      values += db.Placeholder(++n);
    }
    sql += ") VALUES (" + values + ")";
    stmt_ = db.Prepare(sql, err);
  }

  bool Add(std::initializer_list<Value> row, ErrorState& err) {
    if (!stmt_) return false;
    values_.assign(row.begin(), row.end());
    return stmt_->Run(values_, err);
  }

 private:
  std::unique_ptr<Statement> stmt_;
  std::vector<Value> values_;
};

std::string IsoDate(int year, int month, int day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

constexpr std::array<std::string_view, 12> kFirstNames = {
    "Ana", "José", "María", "Iñaki", "Lucía", "Raúl",
    "Begoña", "Andrés", "Sofía", "Ramón", "Nuria", "Jesús"};
constexpr std::array<std::string_view, 12> kLastNames = {
    "Muñoz", "García", "Peña", "Díaz", "Ibáñez", "Gómez",
    "Pérez", "Núñez", "Martín", "Güell", "López", "Sáenz"};

bool Fill(Connection& db, const DemoOptions& o, ErrorState& err) {
  std::mt19937 rng(o.seed);
  auto uniform = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };

  Inserter cpr(db, "CPR", {"TIPO_NOM", "CLASE_NOM", "ANO", "MES", "PRD",
                           "DESCRIPCION", "FECHA_INICIO", "FECHA_FIN",
                           "FRECUENCIA"}, err);
  if (!cpr.Add({"01", "OBR", "2026", "11", "01", "Noviembre 2026 obreros",
                "2026-11-01", "2026-11-30", "M"}, err) ||
      !cpr.Add({"01", "OBR", "2026", "12", "01", "Diciembre 2026 obreros",
                "2026-12-01", "2026-12-31", "M"}, err))
    return false;

  Inserter cpt(db, "CPT", {"CODIGO", "DESCRIPCION"}, err);
  if (!cpt.Add({"PRO", "Prima de producción"}, err) ||
      !cpt.Add({"PRC", "Prima de producción y calidad"}, err))
    return false;

  Inserter vsv(db, "VSV", {"NOMBRE", "VALOR", "DESCRIPCION", "TIPO"}, err);
  if (!vsv.Add({"Dtj:Debug", "0", "Ver Generacion de Primas de Produccion",
                "Numerica"}, err) ||
      !vsv.Add({"NVDJ:INDICESTRUC", "L1-ENVASADO",
                "Indice de Estructura Administrativa", "Alfanumerica"}, err))
    return false;

  Inserter var(db, "VARCPT", {"CONCEPTO", "NOMBRE", "VALOR"}, err);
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

  // Units packed per day earn more in steps; a quality of 95 % or more earns
  // its own factor, which beats the units' on good days.
  Inserter tim(db, "TIM", {"TABLA", "DESDE", "HASTA", "FACTOR"}, err);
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

  // A month of daily production on both lines (Sundays idle).
  Inserter nvdj(db, "NVDJ", {"INDICE", "CODIGO", "FECHA", "DESCRIPCION",
                             "CANTIDAD"}, err);
  for (const char* line : {"L1-ENVASADO", "L2-ETIQUETADO"}) {
    for (int day = 1; day <= 30; ++day) {
      if (day % 7 == 1) continue;  // 2026-11-01 is a Sunday
      const std::string date = IsoDate(2026, 11, day);
      const double units = uniform(7000, 13500) / 10.0;
      const double quality = uniform(900, 1000) / 10.0;
      if (!nvdj.Add({line, "UNIDADES", date, "Unidades envasadas", units}, err) ||
          !nvdj.Add({line, "CALIDAD", date, "Porcentaje de calidad", quality}, err))
        return false;
    }
  }

  Inserter madj(db, "MADJ", {"CODIGO", "DESCRIPCION", "AGRUPACION", "DATO",
                             "CONCEPTO"}, err);
  if (!madj.Add({"M01", "Producción turno A", "TURNO", "L1-A", "PRO"}, err) ||
      !madj.Add({"M02", "Producción y calidad turno B", "TURNO", "L1-B", "PRC"},
                err))
    return false;

  Inserter emp(db, "EMP", {"CODIGO", "NOMBRE", "FECHA_INGRESO", "CENTRO_COSTO",
                           "DEPARTAMENTO", "TIPO_NOM", "CLASE_NOM", "CARGO",
                           "SECCION", "SUCURSAL", "UNIDAD", "EXCLUIDO",
                           "PROYECTO", "GRUPO"}, err);
  Inserter ogr(db, "OGR", {"EMPLEADO", "AGRUPACION", "DATO", "OFICIO"}, err);
  const std::array<const char*, 4> trades = {"OPERARIO", "MECANICO",
                                             "ENVASADOR", "SUPERVISOR"};
  for (int i = 1; i <= o.employees; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "E%06d", i);
    const std::string name =
        std::string(kFirstNames[static_cast<std::size_t>(uniform(0, 11))]) + " " +
        std::string(kLastNames[static_cast<std::size_t>(uniform(0, 11))]);
    // Every 7th employee started mid-month, every 10th is excluded, every
    // 15th belongs to another payroll class.
    const Value start = i % 7 == 0 ? Value{IsoDate(2026, 11, 16)}
                                   : Value{IsoDate(2020 + i % 6, 1 + i % 12, 1)};
    const char* clase = i % 15 == 0 ? "EMP" : "OBR";
    const char* excluded = i % 10 == 0 ? "X" : "";
    const bool shift_a = i % 2 == 1;
    if (!emp.Add({code, name, start, "CC-100", "PRODUCCION", "01", clase,
                  trades[static_cast<std::size_t>(i % 4)], "ENVASADO", "PLANTA-1",
                  shift_a ? "TURNO-A" : "TURNO-B", excluded, "P-2026", "G1"},
                 err))
      return false;
    const char* trade = trades[static_cast<std::size_t>(i % 4)];
    if (!ogr.Add({code, "TURNO", shift_a ? "L1-A" : "L1-B", trade}, err))
      return false;
    // Every 20th employee also covers the other shift.
    if (i % 20 == 0 && !ogr.Add({code, "TURNO", shift_a ? "L1-B" : "L1-A", trade}, err))
      return false;
  }
  return true;
}

}  // namespace

bool BuildDemoDatabase(Connection& db, const DemoOptions& options,
                       ErrorState& err) {
  if (!db.Begin(err)) return false;
  if (!Fill(db, options, err)) {
    ErrorState ignored;
    db.Rollback(ignored);
    return false;
  }
  return db.Commit(err);
}

}  // namespace zorve::host
