// Employee pass: every selected employee's variables, window, dated values,
// scaling and novelty records.
#include "run/cat.h"
#include "run/number_text.h"
#include "run/run_state.h"

namespace zorve {

// Turns the employees queued in QOGR into novelty records. For each entry it loads the concept and
// the employee into the CPT and EMP buffers, reads the concept's variables, and lets
// ProcessEmployee set the date window, fill QDTJ and write each scaled value. Those buffers stay
// loaded throughout because WriteNovelty copies from them. An entry whose concept or employee
// can't be fetched is skipped, and the pass goes on.
void Generation::EmployeePass() {
  if (QOGR.Records() == 0) {
    Log(" TABLA QOGR SIN REGISTROS ");
    return;
  }
  Table& cpt = table(TableId::CPT);
  Table& emp = table(TableId::EMP);

  GLO.TREG = 0;
  host_.RefreshDisplay();
  const auto n = static_cast<std::int32_t>(QOGR.Records());
  for (LOC.PosQOGR = 1; LOC.PosQOGR <= n; ++LOC.PosQOGR) {
    QOGR.Get(static_cast<std::size_t>(LOC.PosQOGR));
    ++GLO.TREG;
    host_.RefreshDisplay();

    cpt.Clear();
    cpt.buffer().Set(CPT::CODIGO, QOGR.CONCEPTO.view());
    if (cpt.FetchByKey() != 0) continue;

    emp.Clear();
    emp.buffer().Set(EMP::CODIGO, QOGR.EMPLEADO.trimmed());
    if (emp.FetchByKey() != 0) {
      Log(Cat({"no encontrado empleado ", QOGR.EMPLEADO.trimmed()}));
      continue;
    }

    const std::string_view concept_code = cpt.buffer().Get(CPT::CODIGO);
    auto variable = [&](std::string_view name) {
      return services_.VARCPTGEN(concept_code, "No", "No", name, 0);
    };
    DTJ.TABLA = variable("Dtj:Tabla");
    DTJ.TIPOTABLA = variable("Dtj:TipoTabla");
    DTJ.PORC = DecimalTextDividedBy100(variable("Dtj:Porc"));
    DTJ.CODIGONVDJ = variable("Dtj:CodigoNVDJ");
    // RowFactor looks factors up in LOC.Tabla; CompositeTable replaces it with its own two tables.
    LOC.Tabla = DTJ.TABLA.view();

    if (Tracing()) {
      Log(Cat({"Empleado ", RTrim(emp.buffer().Get(EMP::CODIGO)),
               " LOC:Tabla ", LOC.Tabla.view(), " Dtj:TipoTabla ",
               DTJ.TIPOTABLA.view(), " Dtj:Porc ", RealText(DTJ.PORC),
               " Dtj:CodigoNVDJ ", DTJ.CODIGONVDJ.view(), " NVDJINDICESTRUC ",
               LOC.IndiceEstruc.trimmed(), " QOGR:AGRUPACION ",
               QOGR.AGRUPACION.trimmed()}));
    }
    ProcessEmployee();
  }
}

// The employee's window runs from the period start (or their start date
// when later) to the period end, both days included.
void Generation::ProcessEmployee() {
  const RecordBuffer& period = table(TableId::CPR).buffer();
  const RecordBuffer& employee = table(TableId::EMP).buffer();

  LOC.FechaHasta = DateToDay(period.Get(CPR::FECHA_FIN));
  LOC.FechaDesde = DateToDay(period.Get(CPR::FECHA_INICIO));
  const std::int32_t start = DateToDay(employee.Get(EMP::FECHA_INGRESO));
  // With a period of 1 to 15 March and a start date of 10 March, the window is 10 to 15 March. A
  // blank or impossible start date is day 0 and leaves the period start in place.
  if (start > LOC.FechaDesde) LOC.FechaDesde = start;

  // The queue still holds the previous employee's values, which would otherwise be written for
  // this one.
  QDTJ.Free();
  // Either case of the letter selects the composite load; any other type, blank included, takes
  // the simple one.
  if (AsciiUpper(DTJ.TIPOTABLA.trimmed()) == "C") {
    CompositeTable();
  } else {
    LOC.CodigoNVDJ = DTJ.CODIGONVDJ.view();
    SimpleTable();
  }
  if (QDTJ.Records() == 0) {
    Log(" Error Revise GRabacion de Produccion ");
    return;
  }

  // The percentage was divided by 100 when read; it is divided again here.
  const auto m = static_cast<std::int32_t>(QDTJ.Records());
  for (LOC.PosQDTJ = 1; LOC.PosQDTJ <= m; ++LOC.PosQDTJ) {
    QDTJ.Get(static_cast<std::size_t>(LOC.PosQDTJ));
    // With PORC at 0.5, a factor of 2000 becomes 10. The result is not put back into the queue:
    // WriteNovelty reads it from the QDTJ fields, so it must run before the next Get.
    QDTJ.VALOR = QDTJ.VALOR * (DTJ.PORC / 100);
    WriteNovelty();
  }
}

}  // namespace zorve
