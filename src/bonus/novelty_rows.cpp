// What the simple and composite loads share: the novelty statement and the
// factor of one novelty row.
#include <cmath>

#include "run/cat.h"
#include "run/run_state.h"

namespace zorve {

// The rows of LOC.CodigoNVDJ for the structure index, in date order.
void Generation::BuildNoveltyStatement() {
  LOC.SQL = Cat({" SELECT * FROM NVDJ  WHERE  NVDJ.INDICE = ",
                 services_.FNSQLFMT(LOC.IndiceEstruc.view()), " AND ",
                 " NVDJ.CODIGO = ", services_.FNSQLFMT(LOC.CodigoNVDJ.view()),
                 " ORDER BY NVDJ.FECHA "});
}

// The quantity is looked up rounded to the nearest whole number, halves away
// from zero. A real is an exact decimal fraction, so rounding its exact value
// is the decimal rounding of the quantity as stored.
bool Generation::RowFactor(DatedFactor& out) {
  const RecordBuffer& row = table(TableId::NVDJ).buffer();
  out.day = DateToDay(row.Get(NVDJ::FECHA));
  if (out.day < LOC.FechaDesde || out.day > LOC.FechaHasta) return false;
  out.quantity = row.Get(NVDJ::CANTIDAD);

  Table& tim = table(TableId::TIM);
  tim.Clear();
  LOC.Encontrado = services_.O_TABIMP(LOC.Tabla.view(), std::round(out.quantity));
  if (LOC.Encontrado == 0) tim.Clear();
  out.factor = tim.buffer().Get(TIM::FACTOR);
  return true;
}

}  // namespace zorve
