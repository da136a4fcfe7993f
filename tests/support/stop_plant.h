// A small plant of one period for the runtime and command tests, a real
// fault that makes one of its queries fail, and one that refuses records.
//
// Period 01/OBR 2026-11 period 01; master rows M0 (unknown concept NOPE),
// M1 (PRA, employee E1, novelty code KA) and M2 (PRB, employee E2, code KB).
// Every quantity earns factor 30 and the percentage keeps it: E1 and E2 get
// one novelty of 30 each, in that order.
#pragma once

#include <string>

#include "host/db/connection.h"

namespace zorve::testing {

inline constexpr char kPlant[] = R"sql(
INSERT INTO CPR (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, DESCRIPCION,
                 FECHA_INICIO, FECHA_FIN, FRECUENCIA)
  VALUES ('01', 'OBR', '2026', '11', '01', 'Quincena', '2026-11-01',
          '2026-11-15', 'Q');
INSERT INTO CPT (CODIGO, DESCRIPCION) VALUES ('PRA', 'Prima A'), ('PRB', 'Prima B');
INSERT INTO VSV (NOMBRE, VALOR, DESCRIPCION, TIPO)
  VALUES ('NVDJ:INDICESTRUC', 'L1', '', 'Alfanumerica');
INSERT INTO VARCPT (CONCEPTO, NOMBRE, VALOR) VALUES
  ('PRA', 'Dtj:Tabla', 'TA'), ('PRA', 'Dtj:TipoTabla', 'S'),
  ('PRA', 'Dtj:Porc', '10000'), ('PRA', 'Dtj:CodigoNVDJ', 'KA'),
  ('PRB', 'Dtj:Tabla', 'TA'), ('PRB', 'Dtj:TipoTabla', 'S'),
  ('PRB', 'Dtj:Porc', '10000'), ('PRB', 'Dtj:CodigoNVDJ', 'KB');
INSERT INTO TIM (TABLA, DESDE, HASTA, FACTOR) VALUES ('TA', 0, 100, 30);
INSERT INTO MADJ (CODIGO, DESCRIPCION, AGRUPACION, DATO, CONCEPTO) VALUES
  ('M0', '', 'G', 'D0', 'NOPE'), ('M1', '', 'G', 'D1', 'PRA'),
  ('M2', '', 'G', 'D2', 'PRB');
INSERT INTO EMP (CODIGO, TIPO_NOM, CLASE_NOM) VALUES ('E1', '01', 'OBR'),
  ('E2', '01', 'OBR');
INSERT INTO OGR (EMPLEADO, AGRUPACION, DATO, OFICIO) VALUES
  ('E1', 'G', 'D1', 'OF'), ('E2', 'G', 'D2', 'OF');
INSERT INTO NVDJ (INDICE, CODIGO, FECHA, DESCRIPCION, CANTIDAD) VALUES
  ('L1', 'KA', '2026-11-02', '', 5), ('L1', 'KB', '2026-11-03', '', 5);
)sql";

// Makes the database refuse every query on the novelties of code KB (a
// text that is not a number is converted for its rows), while those of KA
// still read: E1 is written before E2's query fails. Also gives a piece of
// the database's error text.
struct Fault {
  const char* sql;
  const char* error;
};
inline Fault RefuseKB(host::Engine engine) {
  if (engine == host::Engine::kSqlite) {
    return {R"sql(
      ALTER TABLE NVDJ RENAME TO NVDJ_ROWS;
      CREATE VIEW NVDJ AS SELECT INDICE, CODIGO, FECHA, DESCRIPCION,
        CASE WHEN CODIGO = 'KB' THEN json(CODIGO) ELSE CANTIDAD END AS CANTIDAD
        FROM NVDJ_ROWS;
    )sql",
            "malformed JSON"};
  }
  return {R"sql(
      ALTER TABLE NVDJ RENAME TO NVDJ_ROWS;
      CREATE VIEW NVDJ AS SELECT INDICE, CODIGO, FECHA, DESCRIPCION,
        CASE WHEN CODIGO = 'KB' THEN CAST(CODIGO AS double precision)
             ELSE CANTIDAD END AS CANTIDAD
        FROM NVDJ_ROWS;
    )sql",
          "invalid input syntax"};
}

// Makes the database refuse every NVN record for which the SQL condition
// (on NEW.<column>) holds, with the message "refused by test".
inline std::string RefuseNovelties(host::Engine engine,
                                   const std::string& condition) {
  if (engine == host::Engine::kSqlite) {
    return "CREATE TRIGGER refuse_nvn BEFORE INSERT ON NVN WHEN " + condition +
           " BEGIN SELECT RAISE(ABORT, 'refused by test'); END;";
  }
  return "CREATE FUNCTION refuse_nvn() RETURNS trigger AS $$ BEGIN IF " +
         condition +
         " THEN RAISE EXCEPTION 'refused by test'; END IF; RETURN NEW; END $$"
         " LANGUAGE plpgsql;"
         " CREATE TRIGGER refuse_nvn BEFORE INSERT ON NVN FOR EACH ROW"
         " EXECUTE FUNCTION refuse_nvn();";
}

// The line the plant's run logs first, and the statement that the fault
// refuses.
inline constexpr char kConceptLine[] = " Concepto No Definido NOPE";
inline constexpr char kKBStatement[] =
    " SELECT * FROM NVDJ  WHERE  NVDJ.INDICE = 'L1' AND  NVDJ.CODIGO = 'KB'"
    " ORDER BY NVDJ.FECHA";

}  // namespace zorve::testing
