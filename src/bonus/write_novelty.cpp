// Novelty writer: one payroll novelty record per scaled value above 0.
#include "run/cat.h"
#include "run/number_text.h"
#include "run/run_state.h"

namespace zorve {

// Writes the current QDTJ entry as one NVN record, combining the run's globals, the period,
// employee and concept buffers, and the entry's own date, quantity and scaled value. It relies on
// its callers having left those buffers loaded. The totals and the consecutive number then move on
// whether or not the insert succeeded.
void Generation::WriteNovelty() {
  // Written as a negated test so that a NaN is turned away along with zero and negative values.
  if (!(QDTJ.VALOR > 0)) return;

  Table& nvn = table(TableId::NVN);
  const RecordBuffer& period = table(TableId::CPR).buffer();
  const RecordBuffer& employee = table(TableId::EMP).buffer();
  const RecordBuffer& concept_record = table(TableId::CPT).buffer();

  nvn.Clear();
  RecordBuffer& r = nvn.buffer();
  r.Set(NVN::TIPO_NOM, GLO.TIPO_NOM.view());
  r.Set(NVN::CLASE_NOM, GLO.CLASE_NOM.view());
  // Part of the record's key, so it has to differ between records of the same period and batch.
  r.Set(NVN::CONSECUTIVO, LOC.Consecutivo);
  r.Set(NVN::ENVIO, GLO.ENVIO.view());
  r.Set(NVN::ANO, GLO.ANO.view());
  r.Set(NVN::MES, GLO.MES.view());
  r.Set(NVN::PRD, GLO.PRD.view());
  r.Set(NVN::EMPLEADO, employee.Get(EMP::CODIGO));
  r.Set(NVN::CONCEPTO, concept_record.Get(CPT::CODIGO));
  r.Set(NVN::CANTIDAD, QDTJ.CANTIDAD);
  r.Set(NVN::HORAS, 0.0);
  r.Set(NVN::VALOR, QDTJ.VALOR);
  // Passing through the day number turns a date that does not exist into the empty date.
  r.Set(NVN::FECHA_FIN, DayToDate(DateToDay(period.Get(CPR::FECHA_FIN))));
  r.Set(NVN::UNIDAD, employee.Get(EMP::UNIDAD));
  r.Set(NVN::DEPARTAMENTO, employee.Get(EMP::DEPARTAMENTO));
  r.Set(NVN::SUCURSAL, employee.Get(EMP::SUCURSAL));
  r.Set(NVN::FRECUENCIA, period.Get(CPR::FRECUENCIA));
  r.Set(NVN::FECHA, DayToDate(QDTJ.FECHA));
  r.Set(NVN::CENTRO_COSTO, employee.Get(EMP::CENTRO_COSTO));
  r.Set(NVN::CARGO, employee.Get(EMP::CARGO));
  r.Set(NVN::SECCION, employee.Get(EMP::SECCION));
  r.Set(NVN::PROYECTO, employee.Get(EMP::PROYECTO));
  r.Set(NVN::GRUPO, employee.Get(EMP::GRUPO));
  // Clear marks this nullable field null; lifting the mark stores a blank text instead of NULL.
  if (nvn.IsNull(NVN::OBSERVACION)) nvn.SetNotNull(NVN::OBSERVACION);

  ++LOC.Generados;
  nvn.Add();
  const ErrorState& e = nvn.error();
  if (!e.ok()) {
    Log(Cat({"Error ", e.text, " -grabando NVN- ", IntText(e.code), " ",
             e.driver_text}));
  }

  // A refused record still counts and uses up its number.
  ++GLO.NUMERO;
  GLO.VALORES += r.Get(NVN::VALOR);
  GLO.HORAS += r.Get(NVN::HORAS);
  ++LOC.Consecutivo;
}

}  // namespace zorve
