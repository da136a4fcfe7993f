// The register of runs (EJE) and the run log's host columns: tables and
// columns the host keeps for itself, beside those of the record layouts.
// docs/schema.md describes them.
//
// EJE has no record buffer: the layout below only names its columns and
// sizes for the schema builder (offsets keep it well formed).
#pragma once

#include "contracts/field.h"

namespace zorve::host {

namespace EJE {
// "run", "reverse", "correct" (corrections of a closed batch), or a change of a batch's state: "approve", "close",
// "reopen"; "setting" for a change of the lifecycle's setting (AJUSTE).
inline constexpr TextField ACCION{"ACCION", 0, 11};
// UTC, "YYYY-MM-DDTHH:MM:SSZ".
inline constexpr TextField INICIO{"INICIO", 11, 21};
inline constexpr TextField FIN{"FIN", 32, 21};
inline constexpr TextField TIPO_NOM{"TIPO_NOM", 53, 5};
inline constexpr TextField CLASE_NOM{"CLASE_NOM", 58, 5};
inline constexpr TextField ANO{"ANO", 63, 5};
inline constexpr TextField MES{"MES", 68, 3};
inline constexpr TextField PRD{"PRD", 71, 3};
inline constexpr TextField ENVIO{"ENVIO", 74, 3};
inline constexpr TextField RESULTADO{"RESULTADO", 77, 21};
inline constexpr RealField INTENTADOS{"INTENTADOS", 98};
inline constexpr RealField ESCRITOS{"ESCRITOS", 106};
inline constexpr RealField RECHAZADOS{"RECHAZADOS", 114};
inline constexpr RealField VALOR{"VALOR", 122};
inline constexpr RealField RETIRADOS{"RETIRADOS", 130};
inline constexpr RealField VALOR_RETIRADO{"VALOR_RETIRADO", 138};
inline constexpr TextField OPCIONES{"OPCIONES", 146, 61};
inline constexpr TextField BIBLIOTECA{"BIBLIOTECA", 207, 1025};
inline constexpr TextField USUARIO{"USUARIO", 1232, 65};
inline constexpr TextField EQUIPO{"EQUIPO", 1297, 256};
inline constexpr TextField MENSAJE{"MENSAJE", 1553, 1001};
// Since version 5: the problem lines of the run's log; the identity the
// database gave the session (PostgreSQL: session_user; SQLite: the
// operating-system user, as USUARIO); the process that ran it, by which a
// run that never ended is told from one still running.
inline constexpr RealField PROBLEMAS{"PROBLEMAS", 2554};
inline constexpr TextField IDENTIDAD{"IDENTIDAD", 2562, 65};
inline constexpr RealField PROCESO{"PROCESO", 2627};
// Since version 7: the digest of the inputs a run read (input_digest.h),
// 16 hexadecimal digits; empty for other entries and those made before.
inline constexpr TextField ENTRADAS{"ENTRADAS", 2635, 17};
// Since version 8: the entry's links in the register's chain
// (register_chain.h): ESLABON and SELLO, written with the entry, cover what
// never changes after it is written; ESLABON_FIN and SELLO_FIN, written
// when the entry becomes final (at once, or when a run that was "running"
// completes), cover all of it. 0 and empty: not chained (an entry that
// never finished, or none yet).
inline constexpr RealField ESLABON{"ESLABON", 2652};
inline constexpr TextField SELLO{"SELLO", 2660, 65};
inline constexpr RealField ESLABON_FIN{"ESLABON_FIN", 2725};
inline constexpr TextField SELLO_FIN{"SELLO_FIN", 2733, 65};
// The digest of the batch's records that an approve or close found
// (batch_digest.h): its digits, its version and the NVN columns it covers.
inline constexpr TextField HUELLA{"HUELLA", 2798, 17};
inline constexpr RealField HUELLA_VERSION{"HUELLA_VERSION", 2815};
inline constexpr TextField HUELLA_COLUMNAS{"HUELLA_COLUMNAS", 2823, 1001};
inline constexpr FieldDef kFields[] = {
    ACCION,     INICIO,   FIN,        TIPO_NOM, CLASE_NOM,     ANO,
    MES,        PRD,      ENVIO,      RESULTADO, INTENTADOS,   ESCRITOS,
    RECHAZADOS, VALOR,    RETIRADOS,  VALOR_RETIRADO, OPCIONES, BIBLIOTECA,
    USUARIO,    EQUIPO,   MENSAJE,    PROBLEMAS, IDENTIDAD,    PROCESO,
    ENTRADAS,   ESLABON,  SELLO,      ESLABON_FIN, SELLO_FIN,    HUELLA,
    HUELLA_VERSION, HUELLA_COLUMNAS};
inline constexpr RecordLayout kLayout{"EJE", 3824, kFields, {}};
static_assert(CheckLayout(kLayout));
}  // namespace EJE

// The run log's columns beside its line: the run that wrote it (EJE.ID; 0
// for a line written before the register existed or outside a run) and the
// employee the run was processing.
namespace RRU_HOST {
inline constexpr RealField EJECUCION{"EJECUCION", 0};
inline constexpr TextField EMPLEADO{"EMPLEADO", 8, 21};
inline constexpr FieldDef kFields[] = {EJECUCION, EMPLEADO};
}  // namespace RRU_HOST

}  // namespace zorve::host
