// The table of corrections (since version 7): which batch each batch of
// corrections corrects, and which run wrote them (`zorve correct`).
// docs/schema.md describes it.
//
// A batch of corrections is an ordinary batch of NVN (of a later period)
// whose records were written by `zorve correct`: one CORR row per
// correct that wrote records into it. The layout below only names the
// columns and sizes for the schema builder (offsets keep it well formed);
// no record buffer holds it.
#pragma once

#include <cstdint>

#include "contracts/field.h"

namespace zorve::host {

namespace CORR {
// The batch the corrections were written to (its key in NVN).
inline constexpr TextField TIPO_NOM{"TIPO_NOM", 0, 5};
inline constexpr TextField CLASE_NOM{"CLASE_NOM", 5, 5};
inline constexpr TextField ANO{"ANO", 10, 5};
inline constexpr TextField MES{"MES", 15, 3};
inline constexpr TextField PRD{"PRD", 18, 3};
inline constexpr TextField ENVIO{"ENVIO", 21, 3};
// The register's entry (EJE.ID) of the correct that wrote them.
inline constexpr RealField EJECUCION{"EJECUCION", 24};
// The batch corrected: a closed batch of the same payroll type and class.
inline constexpr TextField CORR_ANO{"CORR_ANO", 32, 5};
inline constexpr TextField CORR_MES{"CORR_MES", 37, 3};
inline constexpr TextField CORR_PRD{"CORR_PRD", 40, 3};
inline constexpr TextField CORR_ENVIO{"CORR_ENVIO", 43, 3};
// The record numbers (NVN.CONSECUTIVO) the correct wrote, first and last.
inline constexpr RealField DESDE{"DESDE", 46};
inline constexpr RealField HASTA{"HASTA", 54};
// The records written and their total value (negative: recovered).
inline constexpr RealField REGISTROS{"REGISTROS", 62};
inline constexpr RealField VALOR{"VALOR", 70};
inline constexpr FieldDef kFields[] = {
    TIPO_NOM, CLASE_NOM, ANO,   MES,   PRD,       ENVIO, EJECUCION, CORR_ANO,
    CORR_MES, CORR_PRD,  CORR_ENVIO, DESDE, HASTA, REGISTROS, VALOR};
inline constexpr std::uint8_t kKey[] = {0, 1, 2, 3, 4, 5, 6};
inline constexpr RecordLayout kLayout{"CORR", 78, kFields, kKey};
static_assert(CheckLayout(kLayout));
}  // namespace CORR

// The remark (NVN.OBSERVACION) of every record a correction writes: this
// prefix, then the corrected batch as ANO-MES-PRD/ENVIO ("CORR
// 2026-11-01/01").
inline constexpr char kCorrectionRemarkPrefix[] = "CORR ";

}  // namespace zorve::host
