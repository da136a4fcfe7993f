#include "host/runtime/input_digest.h"

#include <vector>

#include "host/runtime/batch/batch_digest.h"
#include "host/schema/schema_builder.h"

namespace zorve::host {

bool ReadInputDigest(Connection& db, std::string& digest, ErrorState& err) {
  static const std::vector<std::string> queries = [] {
    std::vector<std::string> out;
    for (TableId id : {TableId::CPR, TableId::CPT, TableId::EMP, TableId::MADJ,
                       TableId::OGR, TableId::NVDJ, TableId::TIM}) {
      const TableDef& t = SchemaTable(id);
      std::string columns, order;
      for (const ColumnDef& c : TableColumns(t)) {
        columns += (columns.empty() ? "" : ", ") + std::string(c.name);
        if (c.key) order += (order.empty() ? "" : ", ") + std::string(c.name);
      }
      // A table without a key (its rows in their stored order) is read in
      // the order of all its columns.
      if (order.empty()) order = columns;
      out.push_back("SELECT " + columns + " FROM " + std::string(t.layout->table) +
                    (order.empty() ? "" : " ORDER BY " + order));
    }
    // The settings and the concepts' variables (no record layout of the
    // library's).
    out.push_back("SELECT NOMBRE, VALOR, DESCRIPCION, TIPO FROM VSV ORDER BY NOMBRE");
    out.push_back("SELECT CONCEPTO, NOMBRE, VALOR FROM VARCPT ORDER BY CONCEPTO, NOMBRE");
    return out;
  }();
  return ReadRowsDigest(db, queries, digest, err);
}

}  // namespace zorve::host
