/*
 * Answers a table or column name with a fixed line of English by walking one constant array from
 * the top. Tables and columns share that array: a table's own row has an empty column name, so
 * TableMeaning is ColumnMeaning asked for the empty column. Nothing is built or changed at run
 * time, so no call has to come before another. The compiler does not tie the array to the record
 * layouts, so a column added or renamed there needs its row added or renamed here by hand.
 */
#include "host/schema/schema_meanings.h"

namespace zorve::host {

namespace {

// One row, found by table and column together and giving text. The rows fill it by position, and
// the three members have the same type, so two strings given in the wrong order still compile and
// only show up as a lookup that finds nothing or returns a name.
struct Meaning {
  // Written in upper case in every row and compared character by character, so "NVN" is found and
  // "nvn" is not.
  std::string_view table;
  std::string_view column;  // empty: the table itself
  // Views a string literal, which lives as long as the program. A long text is split into adjacent
  // literals that the compiler joins with nothing between them, so each piece but the last ends in
  // its own blank; without it two words would run together.
  std::string_view text;
};

// Rows are grouped by table, the table's own row first, for the reader alone: the lookup needs no
// order, only that each pair occurs once, since a second row for the same pair would compile and
// never be returned. A column name repeated across tables needs a row for each, because its
// meaning differs: VALOR is one record's value in NVN, the total of the records written in EJE and
// a setting's value in VSV. Being constexpr, the array is there before any code runs, and its
// texts have to be constants.
constexpr Meaning kMeanings[] = {
    {"CPR", "", "payroll periods"},
    {"CPR", "TIPO_NOM", "payroll type"},
    {"CPR", "CLASE_NOM", "payroll class"},
    {"CPR", "ANO", "year"},
    {"CPR", "MES", "month"},
    {"CPR", "PRD", "period number"},
    {"CPR", "DESCRIPCION", "description of the period"},
    {"CPR", "FECHA_INICIO", "first day of the period"},
    {"CPR", "FECHA_FIN", "last day of the period"},
    {"CPR", "FRECUENCIA", "pay frequency, copied into each novelty"},

    {"CPT", "", "payroll concepts"},
    {"CPT", "CODIGO", "concept code"},
    {"CPT", "DESCRIPCION", "description of the concept"},

    {"EMP", "", "employees"},
    {"EMP", "CODIGO", "employee code"},
    {"EMP", "NOMBRE", "name"},
    {"EMP", "FECHA_INGRESO", "start date (paid from then on); empty: none"},
    {"EMP", "CENTRO_COSTO", "cost centre, copied into each novelty"},
    {"EMP", "DEPARTAMENTO", "department, copied into each novelty"},
    {"EMP", "TIPO_NOM", "the employee's payroll type"},
    {"EMP", "CLASE_NOM", "the employee's payroll class"},
    {"EMP", "CARGO", "post, copied into each novelty"},
    {"EMP", "SECCION", "section, copied into each novelty"},
    {"EMP", "SUCURSAL", "branch, copied into each novelty"},
    {"EMP", "UNIDAD", "unit, copied into each novelty"},
    {"EMP", "EXCLUIDO", "blank: takes part in bonuses; anything else excludes"},
    {"EMP", "PROYECTO", "project, copied into each novelty"},
    {"EMP", "GRUPO", "group, copied into each novelty"},

    {"MADJ", "", "bonus master rows: a concept paid to a grouping's employees"},
    {"MADJ", "CODIGO", "code of the master row (rows are walked in code order)"},
    {"MADJ", "DESCRIPCION", "description of the master row"},
    {"MADJ", "AGRUPACION", "grouping whose employees are paid (OGR.AGRUPACION)"},
    {"MADJ", "DATO", "data of the grouping (OGR.DATO)"},
    {"MADJ", "CONCEPTO", "concept paid (a CPT code)"},

    {"OGR", "", "grouping rows: the employees of each grouping/data pair"},
    {"OGR", "EMPLEADO", "employee (an EMP code)"},
    {"OGR", "AGRUPACION", "grouping"},
    {"OGR", "DATO", "data of the grouping"},
    {"OGR", "OFICIO", "trade; the employees of a pair are read in trade order"},

    {"NVDJ", "", "production novelties: what a structure produced on a date"},
    {"NVDJ", "INDICE", "structure index (the setting NVDJ:INDICESTRUC picks one)"},
    {"NVDJ", "CODIGO", "novelty code (a concept's variable Dtj:CodigoNVDJ names it)"},
    {"NVDJ", "FECHA", "date of the production"},
    {"NVDJ", "DESCRIPCION", "description"},
    {"NVDJ", "CANTIDAD", "quantity produced"},

    {"TIM", "", "amount tables: the factor a range of quantities earns"},
    {"TIM", "TABLA", "name of the amount table (case sensitive)"},
    {"TIM", "FACTOR", "factor earned by quantities from DESDE to HASTA"},
    {"TIM", "DESDE", "lowest quantity of the range (included)"},
    {"TIM", "HASTA", "highest quantity of the range (included)"},

    {"NVN", "", "payroll novelties written by a generation"},
    {"NVN", "TIPO_NOM", "payroll type of the period"},
    {"NVN", "CLASE_NOM", "payroll class of the period"},
    {"NVN", "CONSECUTIVO", "number of the record in its run (from 1)"},
    {"NVN", "ENVIO", "batch code"},
    {"NVN", "ANO", "year of the period"},
    {"NVN", "MES", "month of the period"},
    {"NVN", "PRD", "period number"},
    {"NVN", "EMPLEADO", "employee paid"},
    {"NVN", "CONCEPTO", "concept paid"},
    {"NVN", "CANTIDAD", "quantity the value was earned on"},
    {"NVN", "HORAS", "hours (always 0)"},
    {"NVN", "VALOR", "value: the factor scaled by the concept's percentage"},
    {"NVN", "FECHA_FIN", "last day of the period"},
    {"NVN", "UNIDAD", "the employee's unit"},
    {"NVN", "DEPARTAMENTO", "the employee's department"},
    {"NVN", "SUCURSAL", "the employee's branch"},
    {"NVN", "FRECUENCIA", "pay frequency of the period"},
    {"NVN", "OBSERVACION", "remark; a generation writes it blank, a correction `CORR` and the batch it corrects"},
    {"NVN", "FECHA", "date the value was earned on"},
    {"NVN", "CENTRO_COSTO", "the employee's cost centre"},
    {"NVN", "CARGO", "the employee's post"},
    {"NVN", "SECCION", "the employee's section"},
    {"NVN", "PROYECTO", "the employee's project"},
    {"NVN", "GRUPO", "the employee's group"},

    {"RRU", "", "run log: one line per record, in the order written"},
    {"RRU", "LINEA", "the line"},
    {"RRU", "EJECUCION", "the run that wrote the line (EJE.ID); 0: none"},
    {"RRU", "EMPLEADO", "the employee the run was processing; empty when none"},

    {"EJE", "", "register of runs: one row per run, per withdrawn batch and per change of a batch's state"},
    {"EJE", "ACCION",
     "run (a generation), reverse (a withdrawn batch), correct (corrections "
     "of a closed batch), approve, close, reopen (a batch's state), setting "
     "(the lifecycle's setting)"},
    {"EJE", "INICIO", "start, UTC, YYYY-MM-DDTHH:MM:SSZ"},
    {"EJE", "FIN", "end, UTC, YYYY-MM-DDTHH:MM:SSZ"},
    {"EJE", "TIPO_NOM", "payroll type of the period"},
    {"EJE", "CLASE_NOM", "payroll class of the period"},
    {"EJE", "ANO", "year of the period"},
    {"EJE", "MES", "month of the period"},
    {"EJE", "PRD", "period number"},
    {"EJE", "ENVIO", "batch code"},
    {"EJE", "RESULTADO",
     "outcome: running, completed, ended_at_stop, failed, dry_run, interrupted, "
     "refused or did_not_finish"},
    {"EJE", "INTENTADOS", "records attempted"},
    {"EJE", "ESCRITOS", "records written"},
    {"EJE", "RECHAZADOS", "records refused"},
    {"EJE", "VALOR", "total value of the records written"},
    {"EJE", "RETIRADOS", "records of the batch taken away (--replace, reverse)"},
    {"EJE", "VALOR_RETIRADO", "total value of the records taken away"},
    {"EJE", "OPCIONES", "the flags given"},
    {"EJE", "BIBLIOTECA", "the generation library's file"},
    {"EJE", "USUARIO", "the operating-system user"},
    {"EJE", "EQUIPO", "the host name"},
    {"EJE", "MENSAJE",
     "why a run failed or was refused, the stop that ended it, or the note or "
     "reason of a change of state"},
    {"EJE", "PROBLEMAS", "problem lines the run logged"},
    {"EJE", "IDENTIDAD",
     "who the database let in: PostgreSQL session_user; SQLite the "
     "operating-system user"},
    {"EJE", "PROCESO", "the process number of the run"},
    {"EJE", "ENTRADAS", "digest of the inputs a run read; empty for other entries"},
    {"EJE", "ESLABON", "the entry's first link in the register's chain (what never changes); 0: not chained"},
    {"EJE", "SELLO", "SHA-256 of that link: the previous link's, the link number and the entry's unchanging columns"},
    {"EJE", "ESLABON_FIN", "the entry's last link, once it is final (covering all of it); 0: not yet"},
    {"EJE", "SELLO_FIN", "SHA-256 of that link: the previous link's, the link number and every column of the entry"},
    {"EJE", "HUELLA", "approve, close: digest of the batch's records then"},
    {"EJE", "HUELLA_VERSION", "the digest's version (1 or 2); 0: none"},
    {"EJE", "HUELLA_COLUMNAS", "the NVN columns the digest covers, in order, comma-separated"},

    {"LOTE", "", "state of each batch ever approved (none: written when NVN holds it)"},
    {"LOTE", "TIPO_NOM", "payroll type of the period"},
    {"LOTE", "CLASE_NOM", "payroll class of the period"},
    {"LOTE", "ANO", "year of the period"},
    {"LOTE", "MES", "month of the period"},
    {"LOTE", "PRD", "period number"},
    {"LOTE", "ENVIO", "batch code"},
    {"LOTE", "ESTADO", "written, approved or closed"},
    {"LOTE", "REGISTROS", "the batch's records when it was approved"},
    {"LOTE", "VALOR", "their total value"},
    {"LOTE", "EJECUCION", "the register's entry of the last change (EJE.ID)"},
    {"LOTE", "HUELLA", "digest of the batch's records when it was approved"},
    {"LOTE", "HUELLA_VERSION", "the digest's version (1 or 2); 0: none kept"},
    {"LOTE", "HUELLA_COLUMNAS", "the NVN columns the digest covers, in order, comma-separated"},

    {"CORR", "", "corrections: which closed batch each batch of corrections corrects, and the correct that wrote them"},
    {"CORR", "TIPO_NOM", "payroll type of both periods"},
    {"CORR", "CLASE_NOM", "payroll class of both periods"},
    {"CORR", "ANO", "year of the period the corrections were written to"},
    {"CORR", "MES", "month of that period"},
    {"CORR", "PRD", "its period number"},
    {"CORR", "ENVIO", "the batch code of the corrections"},
    {"CORR", "EJECUCION", "the correct that wrote them (EJE.ID)"},
    {"CORR", "CORR_ANO", "year of the batch corrected"},
    {"CORR", "CORR_MES", "month of the batch corrected"},
    {"CORR", "CORR_PRD", "period number of the batch corrected"},
    {"CORR", "CORR_ENVIO", "batch code of the batch corrected"},
    {"CORR", "DESDE", "the first record number written (NVN.CONSECUTIVO)"},
    {"CORR", "HASTA", "the last record number written"},
    {"CORR", "REGISTROS", "records written"},
    {"CORR", "VALOR", "their total value (negative: recovered)"},

    {"AJUSTE", "", "settings of the batch lifecycle"},
    {"AJUSTE", "NOMBRE", "name of the setting (AUTOAPROBACION)"},
    {"AJUSTE", "VALOR", "value (AUTOAPROBACION S: who ran a batch may approve it)"},

    {"VSV", "", "system settings"},
    {"VSV", "NOMBRE", "name of the setting (exact, case and blanks included)"},
    {"VSV", "VALOR", "value"},
    {"VSV", "DESCRIPCION", "description"},
    {"VSV", "TIPO", "type of the value"},

    {"VARCPT", "", "concept variables"},
    {"VARCPT", "CONCEPTO", "concept (a CPT code)"},
    {"VARCPT", "NOMBRE", "name of the variable (Dtj:Tabla, Dtj:Porc, ...)"},
    {"VARCPT", "VALOR", "value"},
};

}  // namespace

// The {} becomes an empty column name, which matches the row standing for the table itself:
// TableMeaning("EMP") skips nothing but the groups before EMP and returns "employees". It relies
// on every table having such a row; a table with column rows alone would give the empty result
// here.
std::string_view TableMeaning(std::string_view table) { return ColumnMeaning(table, {}); }

// Compares both names with each row and returns the first that fits, without folding case or
// trimming blanks, so callers pass names spelled as in the array. The result points into the
// array's literals, not into the arguments, and so may be kept after the caller's strings are
// gone. An empty `column` is not refused: it returns the table's own line, so a caller that may
// hold an empty name has to tell the two cases apart itself.
std::string_view ColumnMeaning(std::string_view table, std::string_view column) {
  // A linear walk, whose cost grows with the rows before the match. That suits listing the schema;
  // a caller that asks once per stored record would repeat the whole walk each time.
  for (const Meaning& m : kMeanings) {
    // Both halves have to match. For ("EJE", "VALOR") the VALOR row of NVN comes first but fails
    // on the table, and the walk goes on to EJE's "total value of the records written". With the
    // column alone compared, that call would describe the wrong table's column.
    if (m.table == table && m.column == column) return m.text;
  }
  // Reached when no row fits, for instance for ("EJE", "ID"), which has no row. The view is empty
  // and its data() is null, so callers test empty() and do not hand data() to code that expects a
  // C string.
  return {};
}

}  // namespace zorve::host
