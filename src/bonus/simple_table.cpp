// Simple table load: one dated factor per novelty row inside the window.
#include "run/cat.h"
#include "run/number_text.h"
#include "run/run_state.h"

namespace zorve {

void Generation::SimpleTable() {
  Table& nvdj = table(TableId::NVDJ);
  BuildNoveltyStatement();
  QueryRun(nvdj);
  DatedFactor row;
  while (nvdj.Next() == 0) {
    if (!RowFactor(row)) continue;
    if (Tracing()) {
      Log(Cat({" PARA LA TABLA ", LOC.Tabla.view(), " Cantidad ",
               RealText(row.quantity), " FACTOR ", RealText(row.factor),
               " Fecha ", DateText(row.day)}));
    }
    QDTJ.FECHA = row.day;
    QDTJ.VALOR = row.factor;
    QDTJ.CANTIDAD = row.quantity;
    QDTJ.Insert();
  }
}

}  // namespace zorve
