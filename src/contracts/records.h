// The record layouts of every table the library touches.
//
// Offsets are byte positions in the record buffer. Fields the library never
// names still have a place here when the host maps them to a column (the
// descriptions, for instance); bytes between fields belong to no column.
// Each layout is checked at compile time (field.h, CheckLayout).
#pragma once

#include <array>
#include <cstdint>

#include "contracts/field.h"

namespace zorve {

// Tables of the data layer, one per record kind.
enum class TableId : std::uint8_t { CPR, CPT, EMP, MADJ, OGR, NVDJ, TIM, NVN, RRU };
inline constexpr int kTableCount = 9;

// Payroll period. Key CPR:CPRLLAVE = type, class, year, month, period.
namespace CPR {
inline constexpr TextField TIPO_NOM{"TIPO_NOM", 0, 5};
inline constexpr TextField CLASE_NOM{"CLASE_NOM", 5, 5};
inline constexpr TextField ANO{"ANO", 10, 5};
inline constexpr TextField MES{"MES", 15, 3};
inline constexpr TextField PRD{"PRD", 18, 3};
inline constexpr TextField DESCRIPCION{"DESCRIPCION", 21, 61};
inline constexpr DateField FECHA_INICIO{"FECHA_INICIO", 203};
inline constexpr DateField FECHA_FIN{"FECHA_FIN", 207};
// Pay frequency of the period, copied into every novelty record.
inline constexpr TextField FRECUENCIA{"FRECUENCIA", 211, 3};
inline constexpr FieldDef kFields[] = {TIPO_NOM, CLASE_NOM, ANO,       MES,
                                       PRD,      DESCRIPCION, FECHA_INICIO,
                                       FECHA_FIN, FRECUENCIA};
inline constexpr std::uint8_t kKey[] = {0, 1, 2, 3, 4};
inline constexpr RecordLayout kLayout{"CPR", 214, kFields, kKey};
static_assert(CheckLayout(kLayout));
}  // namespace CPR

// Payroll concept. Key CPT:CPTLLAVE = code.
namespace CPT {
inline constexpr TextField CODIGO{"CODIGO", 0, 5};
inline constexpr TextField DESCRIPCION{"DESCRIPCION", 5, 41};
inline constexpr FieldDef kFields[] = {CODIGO, DESCRIPCION};
inline constexpr std::uint8_t kKey[] = {0};
inline constexpr RecordLayout kLayout{"CPT", 46, kFields, kKey};
static_assert(CheckLayout(kLayout));
}  // namespace CPT

// Employee. Key EMP:EMPLLAVE = code. The organisational fields are copied
// into the novelty records as they are.
namespace EMP {
inline constexpr TextField CODIGO{"CODIGO", 0, 21};
inline constexpr TextField NOMBRE{"NOMBRE", 21, 61};
inline constexpr DateField FECHA_INGRESO{"FECHA_INGRESO", 349};
inline constexpr TextField CENTRO_COSTO{"CENTRO_COSTO", 353, 21};
inline constexpr TextField DEPARTAMENTO{"DEPARTAMENTO", 374, 21};
inline constexpr TextField TIPO_NOM{"TIPO_NOM", 395, 5};
inline constexpr TextField CLASE_NOM{"CLASE_NOM", 400, 5};
inline constexpr TextField CARGO{"CARGO", 457, 21};
inline constexpr TextField SECCION{"SECCION", 478, 21};
inline constexpr TextField SUCURSAL{"SUCURSAL", 658, 21};
inline constexpr TextField UNIDAD{"UNIDAD", 679, 21};
// Blank: the employee takes part in bonuses; anything else excludes them.
inline constexpr TextField EXCLUIDO{"EXCLUIDO", 700, 2};
inline constexpr TextField PROYECTO{"PROYECTO", 1010, 21};
inline constexpr TextField GRUPO{"GRUPO", 2212, 21};
inline constexpr FieldDef kFields[] = {
    CODIGO,   NOMBRE,   FECHA_INGRESO, CENTRO_COSTO, DEPARTAMENTO,
    TIPO_NOM, CLASE_NOM, CARGO,        SECCION,      SUCURSAL,
    UNIDAD,   EXCLUIDO, PROYECTO,      GRUPO};
inline constexpr std::uint8_t kKey[] = {0};
inline constexpr RecordLayout kLayout{"EMP", 2233, kFields, kKey};
static_assert(CheckLayout(kLayout));
}  // namespace EMP

// Bonus master row: a concept paid to the employees of a grouping/data pair.
namespace MADJ {
inline constexpr TextField CODIGO{"CODIGO", 0, 11};
inline constexpr TextField DESCRIPCION{"DESCRIPCION", 11, 61};
inline constexpr TextField AGRUPACION{"AGRUPACION", 145, 21};
inline constexpr TextField DATO{"DATO", 166, 21};
inline constexpr TextField CONCEPTO{"CONCEPTO", 187, 21};
inline constexpr FieldDef kFields[] = {CODIGO, DESCRIPCION, AGRUPACION, DATO,
                                       CONCEPTO};
inline constexpr RecordLayout kLayout{"MADJ", 208, kFields, {}};
static_assert(CheckLayout(kLayout));
}  // namespace MADJ

// Grouping row: one employee of a grouping/data pair, with their trade.
namespace OGR {
inline constexpr TextField EMPLEADO{"EMPLEADO", 0, 21};
inline constexpr TextField AGRUPACION{"AGRUPACION", 21, 21};
inline constexpr TextField DATO{"DATO", 42, 21};
inline constexpr TextField OFICIO{"OFICIO", 63, 21};
inline constexpr FieldDef kFields[] = {EMPLEADO, AGRUPACION, DATO, OFICIO};
inline constexpr RecordLayout kLayout{"OGR", 84, kFields, {}};
static_assert(CheckLayout(kLayout));
}  // namespace OGR

// Production novelty: the quantity produced on one date by one structure
// (INDICE) under one novelty code.
namespace NVDJ {
inline constexpr TextField INDICE{"INDICE", 0, 21};
inline constexpr TextField CODIGO{"CODIGO", 21, 21};
inline constexpr DateField FECHA{"FECHA", 46};
inline constexpr TextField DESCRIPCION{"DESCRIPCION", 50, 41};
inline constexpr RealField CANTIDAD{"CANTIDAD", 92};
inline constexpr FieldDef kFields[] = {INDICE, CODIGO, FECHA, DESCRIPCION,
                                       CANTIDAD};
inline constexpr RecordLayout kLayout{"NVDJ", 100, kFields, {}};
static_assert(CheckLayout(kLayout));
}  // namespace NVDJ

// Amount-table row: quantities from DESDE to HASTA (both included) of table
// TABLA earn FACTOR.
namespace TIM {
inline constexpr TextField TABLA{"TABLA", 0, 19};
inline constexpr RealField FACTOR{"FACTOR", 19};
inline constexpr RealField DESDE{"DESDE", 27};
inline constexpr RealField HASTA{"HASTA", 35};
inline constexpr FieldDef kFields[] = {TABLA, FACTOR, DESDE, HASTA};
inline constexpr RecordLayout kLayout{"TIM", 43, kFields, {}};
static_assert(CheckLayout(kLayout));
}  // namespace TIM

// Payroll novelty written by a generation. Key: the period, the batch and
// the consecutive number.
namespace NVN {
inline constexpr TextField TIPO_NOM{"TIPO_NOM", 4, 5};
inline constexpr TextField CLASE_NOM{"CLASE_NOM", 9, 5};
inline constexpr RealField CONSECUTIVO{"CONSECUTIVO", 14};
inline constexpr TextField ENVIO{"ENVIO", 22, 3};
inline constexpr TextField ANO{"ANO", 25, 5};
inline constexpr TextField MES{"MES", 30, 3};
inline constexpr TextField PRD{"PRD", 33, 3};
inline constexpr TextField EMPLEADO{"EMPLEADO", 36, 21};
inline constexpr TextField CONCEPTO{"CONCEPTO", 57, 5};
inline constexpr RealField CANTIDAD{"CANTIDAD", 62};
inline constexpr RealField HORAS{"HORAS", 70};
inline constexpr RealField VALOR{"VALOR", 78};
inline constexpr DateField FECHA_FIN{"FECHA_FIN", 86};
inline constexpr TextField UNIDAD{"UNIDAD", 90, 21};
inline constexpr TextField DEPARTAMENTO{"DEPARTAMENTO", 121, 21};
inline constexpr TextField SUCURSAL{"SUCURSAL", 156, 21};
inline constexpr TextField FRECUENCIA{"FRECUENCIA", 177, 3};
// Free remark; not filled by a generation, which writes it as a blank text.
inline constexpr TextField OBSERVACION{"OBSERVACION", 197, 21, true};
inline constexpr DateField FECHA{"FECHA", 222};
inline constexpr TextField CENTRO_COSTO{"CENTRO_COSTO", 242, 21};
inline constexpr TextField CARGO{"CARGO", 263, 21};
inline constexpr TextField SECCION{"SECCION", 284, 21};
inline constexpr TextField PROYECTO{"PROYECTO", 305, 21};
inline constexpr TextField GRUPO{"GRUPO", 1270, 21};
inline constexpr FieldDef kFields[] = {
    TIPO_NOM,  CLASE_NOM,    CONSECUTIVO, ENVIO,     ANO,         MES,
    PRD,       EMPLEADO,     CONCEPTO,    CANTIDAD,  HORAS,       VALOR,
    FECHA_FIN, UNIDAD,       DEPARTAMENTO, SUCURSAL, FRECUENCIA,  OBSERVACION,
    FECHA,     CENTRO_COSTO, CARGO,       SECCION,   PROYECTO,    GRUPO};
inline constexpr std::uint8_t kKey[] = {0, 1, 4, 5, 6, 3, 2};
inline constexpr RecordLayout kLayout{"NVN", 1291, kFields, kKey};
static_assert(CheckLayout(kLayout));
}  // namespace NVN

// Run log: one line per record, blank-filled.
namespace RRU {
inline constexpr FixedTextField LINEA{"LINEA", 0, 1500};
inline constexpr FieldDef kFields[] = {LINEA};
inline constexpr RecordLayout kLayout{"RRU", 1500, kFields, {}};
static_assert(CheckLayout(kLayout));
}  // namespace RRU

// The layout of each table, indexed by TableId.
inline constexpr std::array<const RecordLayout*, kTableCount> kLayouts = {
    &CPR::kLayout,  &CPT::kLayout, &EMP::kLayout, &MADJ::kLayout, &OGR::kLayout,
    &NVDJ::kLayout, &TIM::kLayout, &NVN::kLayout, &RRU::kLayout};

inline constexpr const RecordLayout& LayoutOf(TableId id) {
  return *kLayouts[static_cast<int>(id)];
}

}  // namespace zorve
