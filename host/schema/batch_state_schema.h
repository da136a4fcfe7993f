// The tables of a batch's life (since version 5; LOTE.HUELLA since 6, its
// version and columns since 8): the state of each batch
// that was ever approved (LOTE) and the lifecycle's settings (AJUSTE).
// docs/schema.md describes them.
//
// A batch with no LOTE row is in the state its records give it: written
// when NVN holds any. The layouts below only name the columns and sizes for
// the schema builder (offsets keep them well formed); no record buffer
// holds them.
#pragma once

#include <cstdint>

#include "contracts/field.h"

namespace zorve::host {

namespace LOTE {
inline constexpr TextField TIPO_NOM{"TIPO_NOM", 0, 5};
inline constexpr TextField CLASE_NOM{"CLASE_NOM", 5, 5};
inline constexpr TextField ANO{"ANO", 10, 5};
inline constexpr TextField MES{"MES", 15, 3};
inline constexpr TextField PRD{"PRD", 18, 3};
inline constexpr TextField ENVIO{"ENVIO", 21, 3};
// "written", "approved" or "closed".
inline constexpr TextField ESTADO{"ESTADO", 24, 11};
// The batch's records and their total value when it was approved.
inline constexpr RealField REGISTROS{"REGISTROS", 35};
inline constexpr RealField VALOR{"VALOR", 43};
// The register's entry (EJE.ID) of the last change of state.
inline constexpr RealField EJECUCION{"EJECUCION", 51};
// The digest of the batch's records when it was approved (batch_digest.h):
// 16 hexadecimal digits; empty for a batch approved before version 6.
inline constexpr TextField HUELLA{"HUELLA", 59, 17};
// Since version 8: the digest's version and the NVN columns it covers, so
// that a later schema that adds a column to NVN leaves it comparable; 0
// and empty when no digest is kept.
inline constexpr RealField HUELLA_VERSION{"HUELLA_VERSION", 76};
inline constexpr TextField HUELLA_COLUMNAS{"HUELLA_COLUMNAS", 84, 1001};
inline constexpr FieldDef kFields[] = {TIPO_NOM,  CLASE_NOM, ANO,       MES,
                                       PRD,       ENVIO,     ESTADO,    REGISTROS,
                                       VALOR,     EJECUCION, HUELLA,    HUELLA_VERSION,
                                       HUELLA_COLUMNAS};
inline constexpr std::uint8_t kKey[] = {0, 1, 2, 3, 4, 5};
inline constexpr RecordLayout kLayout{"LOTE", 1085, kFields, kKey};
static_assert(CheckLayout(kLayout));
}  // namespace LOTE

namespace AJUSTE {
inline constexpr TextField NOMBRE{"NOMBRE", 0, 61};
inline constexpr TextField VALOR{"VALOR", 61, 256};
inline constexpr FieldDef kFields[] = {NOMBRE, VALOR};
inline constexpr std::uint8_t kKey[] = {0};
inline constexpr RecordLayout kLayout{"AJUSTE", 317, kFields, kKey};
static_assert(CheckLayout(kLayout));
}  // namespace AJUSTE

// AJUSTE's setting that lets the person who ran a batch approve it too
// (four eyes off): VALOR "S" allows it; any other value, or no row, refuses.
inline constexpr char kSelfApprovalSetting[] = "AUTOAPROBACION";

}  // namespace zorve::host
