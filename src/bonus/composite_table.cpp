// Composite table merge: the first code's dated factors, raised date by date
// by the second code's where those are greater.
#include "bonus/distinct_reals.h"
#include "run/cat.h"
#include "run/number_text.h"
#include "run/run_state.h"

namespace zorve {

void Generation::CompositeTable() {
  LOC.FaltanVariables = 0;
  const std::string_view concept_code =
      table(TableId::CPT).buffer().Get(CPT::CODIGO);
  auto variable = [&](std::string_view name) {
    return services_.VARCPTGEN(concept_code, "No", "No", name, 0);
  };
  DTJ.CODIGONVDJ1 = variable("Dtj:CodigoNVDJ1");
  if (DTJ.CODIGONVDJ1.blank()) LOC.FaltanVariables = 1;
  DTJ.CODIGONVDJ2 = variable("Dtj:CodigoNVDJ2");
  if (DTJ.CODIGONVDJ2.blank()) LOC.FaltanVariables = 1;
  if (LOC.FaltanVariables == 1) {
    Log(" Error Debe definir las variables Dtj:CodigoNVDJ1,Dtj:CodigoNVDJ2  "
        "Correspondientes a las Novedades de Produccion a Comparar");
    // QDTJ was freed by ProcessEmployee, so leaving here gives it an empty queue and no novelty is
    // written.
    return;
  }
  DTJ.TABLA1 = variable("Dtj:Tabla1");
  DTJ.TABLA2 = variable("Dtj:Tabla2");
  if (Tracing()) {
    Log(Cat({" Dtj:CodigoNVDJ1 ", DTJ.CODIGONVDJ1.view(), " Dtj:CodigoNVDJ2 ",
             DTJ.CODIGONVDJ2.view(), " Dtj:Tabla1 ", DTJ.TABLA1.view(),
             " Dtj:Tabla2 ", DTJ.TABLA2.view()}));
  }

  LOC.CodigoNVDJ = DTJ.CODIGONVDJ1.view();
  LOC.Tabla = DTJ.TABLA1.view();
  SimpleTable();

  LOC.CodigoNVDJ = DTJ.CODIGONVDJ2.view();
  LOC.Tabla = DTJ.TABLA2.view();
  BuildNoveltyStatement();
  if (Tracing()) Log(LOC.SQL.trimmed());
  Table& nvdj = table(TableId::NVDJ);
  QueryRun(nvdj);

  DatedFactor row;
  while (nvdj.Next() == 0) {
    if (!RowFactor(row)) continue;
    QDTJ.FECHA = row.day;
    if (QDTJ.Find() != 0) {
      QDTJ.FECHA = row.day;
      QDTJ.VALOR = row.factor;
      QDTJ.CANTIDAD = row.quantity;
      QDTJ.Insert();
    } else if (RealsDistinct(row.factor, QDTJ.VALOR) && row.factor > QDTJ.VALOR) {
      // The quantity moves with the factor that wins. A stored 1200 against 1500 becomes 1500;
      // 1500 against 1500.0000001 stays, as the gap is under the tolerance of 0.0000015.
      QDTJ.VALOR = row.factor;
      QDTJ.CANTIDAD = row.quantity;
      QDTJ.Put();
    }
    if (Tracing()) {
      Log(Cat({" PARA LA TABLA COMPUESTA ", LOC.Tabla.view(), " Cantidad ",
               RealText(row.quantity), " FACTOR ", RealText(row.factor),
               " Fecha ", DateText(row.day)}));
    }
  }
}

}  // namespace zorve
