// The state of one generation run and the routines that share it.
//
// A run is one call of ZORVE. Generation holds everything that lives for
// that call: the parameter group DTJ, the run variables LOC, and the queues
// QOGR (every selected employee, in employee-code order) and QDTJ (one
// employee's dated values, in date order). Its routines take no arguments
// and return nothing: they talk through this state, the host's globals and
// the tables' record buffers, exactly as the phases of a run hand over to
// each other. The routines are defined across src/run and src/bonus, one
// phase per file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/host.h"
#include "contracts/text.h"
#include "run/queue.h"

namespace zorve {

// Per-employee parameters, read from the concept's variables.
struct Dtj {
  FixedText<1> NPAG;    // not used by the run
  FixedText<1> TIPCLD;  // not used by the run
  Text<21> TABLA;       // "Dtj:Tabla": amount table of the simple method
  Text<21> TABLA1;      // "Dtj:Tabla1": amount table of the first code
  Text<21> TABLA2;      // "Dtj:Tabla2": amount table of the second code
  Text<21> TIPOTABLA;   // "Dtj:TipoTabla": "C" chooses the composite method
  double PORC = 0;      // "Dtj:Porc" divided by 100
  Text<21> CODIGONVDJ;  // "Dtj:CodigoNVDJ": novelty code, simple method
  Text<21> CODIGONVDJ1; // "Dtj:CodigoNVDJ1": first code, composite method
  Text<21> CODIGONVDJ2; // "Dtj:CodigoNVDJ2": second code, composite method
  std::uint8_t DEBUG = 0;  // trace lines are written when not 0
};

// Run variables.
struct Loc {
  Text<21> IndiceEstruc;  // structure index every novelty query filters on
  Text<21> CodigoNVDJ;    // novelty code of the query about to run
  Text<21> Tabla;         // amount table of the current lookups
  Text<10040> SQL;        // statement buffer
  std::int32_t Generados = 0;    // novelty records attempted
  std::int32_t Consecutivo = 1;  // number of the next novelty record
  std::int32_t PosQOGR = 0;
  double FechaHasta = 0;  // last day of the employee's window
  double FechaDesde = 0;  // first day of the employee's window
  std::int32_t PosQDTJ = 0;
  std::int32_t FaltanVariables = 0;
  std::int32_t Encontrado = 0;  // result of the last amount-table lookup
  std::int32_t AbrioMADJ = 0;   // 1 when this run opened the table
  std::int32_t AbrioNVDJ = 0;
  std::int32_t AbrioOGR = 0;
};

struct QogrEntry {
  Text<21> EMPLEADO;
  Text<5> CONCEPTO;
  Text<21> AGRUPACION;
};

// Employee codes are ordered by the Unicode code points of their characters
// (TextCompare), as the databases order the same codes: case sensitive,
// trailing blanks ignored.
struct QogrTraits {
  using Key = Text<21>;
  static Key KeyOf(const QogrEntry& e) { return e.EMPLEADO; }
  struct Less {
    bool operator()(const Key& a, const Key& b) const {
      return TextCompare(a.view(), b.view()) < 0;
    }
  };
};

struct QdtjEntry {
  std::int32_t FECHA = 0;  // day number
  double VALOR = 0;        // factor; scaled in the buffer before writing
  double CANTIDAD = 0;     // quantity as read
};

struct QdtjTraits {
  using Key = std::int32_t;
  static Key KeyOf(const QdtjEntry& e) { return e.FECHA; }
  using Less = std::less<std::int32_t>;
};

using Qogr = Queue<QogrEntry, QogrTraits>;
using Qdtj = Queue<QdtjEntry, QdtjTraits>;

class Generation {
 public:
  explicit Generation(Host& host);

  // The whole run, from clearing the state to closing what it opened.
  void Run();

  // Phases (src/run/files.cpp, src/bonus/*.cpp).
  void OpenFiles();
  void CloseFiles();
  void MainPass();
  void CollectGroup();
  void EmployeePass();
  void ProcessEmployee();
  void SimpleTable();
  void CompositeTable();
  void WriteNovelty();

  Dtj DTJ;
  Loc LOC;
  Qogr QOGR;
  Qdtj QDTJ;

 private:
  // Facilities every phase uses (src/run/log.cpp).
  void Log(std::string_view message);
  bool Tracing() const { return DTJ.DEBUG != 0; }
  // Sends LOC.SQL, trailing blanks removed, to `table`'s pass-through; a
  // refused statement raises the query-failure stop.
  void QueryRun(Table& table);
  void QueryFailureStop(Table& table);

  // Shared by the simple and composite loads (src/bonus/novelty_rows.cpp).
  void BuildNoveltyStatement();
  struct DatedFactor {
    std::int32_t day;
    double quantity;  // as read
    double factor;    // from the amount table, 0 when no row applies
  };
  // The current NVDJ row's day, quantity and factor; false when the row lies
  // outside the employee's window.
  bool RowFactor(DatedFactor& out);

  Table& table(TableId id) { return host_.table(id); }

  Host& host_;
  Globals& GLO;
  Services& services_;
};

}  // namespace zorve
