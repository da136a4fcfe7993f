// Employee selection: the period, the master rows and the groups they name.
#include "run/cat.h"
#include "run/run_state.h"

namespace zorve {

// Finds the period of the globals, then walks the master rows in code order
// and collects the group of each row whose concept exists. The period record
// stays in the CPR buffer for the rest of the run.
void Generation::MainPass() {
  Table& cpr = table(TableId::CPR);
  cpr.Clear();
  RecordBuffer& period = cpr.buffer();
  period.Set(CPR::TIPO_NOM, GLO.TIPO_NOM.view());
  period.Set(CPR::CLASE_NOM, GLO.CLASE_NOM.view());
  period.Set(CPR::ANO, GLO.ANO.view());
  period.Set(CPR::MES, GLO.MES.view());
  period.Set(CPR::PRD, GLO.PRD.view());
  if (cpr.FetchByKey() != 0) return;

  Table& madj = table(TableId::MADJ);
  Table& cpt = table(TableId::CPT);
  LOC.SQL = " SELECT * FROM MADJ  ORDER BY MADJ.CODIGO ";
  QueryRun(madj);
  while (madj.Next() == 0) {
    const std::string_view concept_code = madj.buffer().Get(MADJ::CONCEPTO);
    cpt.Clear();
    cpt.buffer().Set(CPT::CODIGO, concept_code.substr(0, 4));
    if (cpt.FetchByKey() != 0) {
      Log(Cat({" Concepto No Definido ", concept_code}));
      continue;
    }
    GLO.TREG = 0;
    CollectGroup();
  }
  EmployeePass();
}

// Scans the grouping rows of the current master row and enters each
// employee of the period's payroll type and class who is not excluded into
// QOGR, once, with the first master row that reached them.
void Generation::CollectGroup() {
  Table& madj = table(TableId::MADJ);
  Table& ogr = table(TableId::OGR);
  Table& emp = table(TableId::EMP);
  Table& cpt = table(TableId::CPT);
  const RecordBuffer& master = madj.buffer();

  LOC.SQL = Cat({"SELECT * FROM OGR  WHERE  OGR.AGRUPACION = ",
                 services_.FNSQLFMT(master.Get(MADJ::AGRUPACION)), " AND ",
                 " OGR.DATO = ", services_.FNSQLFMT(master.Get(MADJ::DATO)),
                 " ORDER BY OGR.OFICIO"});
  QueryRun(ogr);
  while (ogr.Next() == 0) {
    ++GLO.TREG;
    host_.RefreshDisplay();

    const std::string_view stored_code = ogr.buffer().Get(OGR::EMPLEADO);
    const std::string_view code = RTrim(stored_code);
    emp.Clear();
    emp.buffer().Set(EMP::CODIGO, code);
    if (emp.FetchByKey() != 0) {
      Log(Cat({"no encontrado empleado ", code}));
      continue;
    }
    const RecordBuffer& employee = emp.buffer();
    if (!TextEquals(employee.Get(EMP::TIPO_NOM), GLO.TIPO_NOM.view()) ||
        !TextEquals(employee.Get(EMP::CLASE_NOM), GLO.CLASE_NOM.view()) ||
        !IsBlank(employee.Get(EMP::EXCLUIDO))) {
      continue;
    }
    if (Tracing()) Log(Cat({" empleado A procesar ", code}));

    QOGR.EMPLEADO = stored_code;
    if (QOGR.Find() == 0) continue;
    QOGR.EMPLEADO = stored_code;
    QOGR.CONCEPTO = cpt.buffer().Get(CPT::CODIGO);
    QOGR.AGRUPACION = master.Get(MADJ::AGRUPACION);
    QOGR.Insert();
  }
}

}  // namespace zorve
