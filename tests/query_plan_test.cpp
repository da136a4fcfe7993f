// The indexes the generation's queries and the fetches by key rely on are
// still used with texts compared without their trailing blanks: the
// queries' sort (stored order included) comes from the index, and a key
// bound as a parameter reaches the key's index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/records.h"
#include "host/data/stored_order.h"
#include "host/schema/schema_builder.h"
#include "support/engines.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using zorve::testing::TestDatabase;

// The plan of `sql` run with `params`, one line per row.
std::string Plan(Connection& db, const std::string& sql,
                 const std::vector<Value>& params) {
  const std::string explain =
      (db.engine() == Engine::kSqlite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ") + sql;
  ErrorState err;
  std::unique_ptr<Statement> st = db.Prepare(explain, err);
  std::string plan;
  if (!st || !st->Run(params, err)) {
    ADD_FAILURE() << explain << ": " << err.driver_text;
    return plan;
  }
  while (st->Step(err)) {
    const Value v = st->Column(st->ColumnCount() - 1);
    if (const auto* s = std::get_if<std::string>(&v)) plan += *s + "\n";
  }
  return plan;
}

class QueryPlanTest : public ::testing::TestWithParam<Engine> {};

TEST_P(QueryPlanTest, QueriesAndKeyFetchesUseTheirIndexes) {
  auto t = TestDatabase::Create(GetParam());
  ASSERT_NE(t, nullptr);
  const bool sqlite = GetParam() == Engine::kSqlite;
  // However few rows the tables hold, PostgreSQL is to take an index where
  // one serves.
  if (!sqlite) t->Exec("SET enable_seqscan = off");

  struct Query {
    std::string sql;
    std::string index;
  };
  const Query queries[] = {
      {" SELECT * FROM MADJ  ORDER BY MADJ.CODIGO ", "MADJ_CODIGO"},
      {"SELECT * FROM OGR  WHERE  OGR.AGRUPACION = 'G  ' AND  OGR.DATO = 'D1'"
       " ORDER BY OGR.OFICIO",
       "OGR_AGRUPACION_DATO"},
      {" SELECT * FROM NVDJ  WHERE  NVDJ.INDICE = 'L1 ' AND  NVDJ.CODIGO = 'KA'"
       " ORDER BY NVDJ.FECHA ",
       "NVDJ_INDICE_CODIGO"},
  };
  for (const Query& q : queries) {
    const std::string ordered = WithStoredOrder(q.sql);
    ASSERT_FALSE(ordered.empty()) << q.sql;
    const std::string plan = Plan(t->db(), ordered, {});
    if (sqlite) {
      EXPECT_NE(plan.find("USING INDEX " + q.index), std::string::npos) << plan;
      EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    } else {
      std::string index = q.index;
      for (char& c : index) c = static_cast<char>(std::tolower(c));
      EXPECT_NE(plan.find("Index Scan using " + index), std::string::npos) << plan;
      EXPECT_EQ(plan.find("Sort"), std::string::npos) << plan;
    }
  }

  // Fetches by key, as the data layer makes them: each key column bound as
  // a parameter, texts as text.
  for (const TableDef& def : SchemaTables()) {
    const RecordLayout& layout = *def.layout;
    if (layout.key.empty()) continue;
    std::string sql = "SELECT * FROM " + std::string(layout.table) + " WHERE ";
    std::vector<Value> params;
    for (std::size_t k = 0; k < layout.key.size(); ++k) {
      const FieldDef& f = layout.fields[layout.key[k]];
      sql += (k ? " AND " : "") + std::string(f.column) + " = " +
             t->db().Placeholder(static_cast<int>(k + 1));
      params.push_back(f.kind == FieldKind::kReal ? Value{1.0} : Value{std::string("A1 ")});
    }
    const std::string plan = Plan(t->db(), sql, params);
    if (sqlite) {
      // A table without rowid is its key's B-tree.
      EXPECT_NE(plan.find(def.without_rowid
                              ? "USING PRIMARY KEY"
                              : "USING INDEX sqlite_autoindex_" + std::string(layout.table)),
                std::string::npos)
          << sql << "\n" << plan;
    } else {
      EXPECT_NE(plan.find("Index Scan using"), std::string::npos) << sql << "\n" << plan;
      EXPECT_NE(plan.find("::bpchar"), std::string::npos) << sql << "\n" << plan;
    }
  }
}

ZORVE_INSTANTIATE_FOR_ENGINES(QueryPlanTest);

}  // namespace
}  // namespace zorve::host
