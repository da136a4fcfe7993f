// The stored order added as the last sort key of plain one-table queries,
// and every other query left as it is.
#include <gtest/gtest.h>

#include <string>

#include "host/data/stored_order.h"

namespace zorve::host {
namespace {

// A query is extended only when its added key can be appended to the end of the text and refer to
// one table by its own name. Whatever makes that unsure leaves the query alone.
TEST(StoredOrderTest, OnlyPlainOrderedQueriesOfANumberedTable) {
  struct Case {
    const char* sql;
    const char* want;  // empty: left as it is
  };
  // The key takes the table's name as the query spells it, hence ogr.ID, and replaces trailing
  // blanks. The words inside 'x ORDER BY y' and inside the subquery must not count. Appended text
  // would vanish into the "-- last" comment, follow the closing semicolon, or fall inside the
  // unclosed quote.
  const Case cases[] = {
      {" SELECT * FROM NVDJ  WHERE  NVDJ.INDICE = 'E1' AND  NVDJ.CODIGO = 'K' "
       "ORDER BY NVDJ.FECHA ",
       " SELECT * FROM NVDJ  WHERE  NVDJ.INDICE = 'E1' AND  NVDJ.CODIGO = 'K' "
       "ORDER BY NVDJ.FECHA, NVDJ.ID"},
      {" SELECT * FROM MADJ  ORDER BY MADJ.CODIGO ",
       " SELECT * FROM MADJ  ORDER BY MADJ.CODIGO, MADJ.ID"},
      {"select * from ogr where dato = 'x ORDER BY y' and empleado in "
       "(select codigo from emp group by codigo) order by oficio desc",
       "select * from ogr where dato = 'x ORDER BY y' and empleado in "
       "(select codigo from emp group by codigo) order by oficio desc, ogr.ID"},
      {"SELECT * FROM NVDJ", ""},                        // no order asked
      {"SELECT * FROM CPT ORDER BY CODIGO", ""},         // keyed: no ties
      {"SELECT DISTINCT CODIGO FROM MADJ ORDER BY CODIGO", ""},
      {"SELECT CODIGO FROM MADJ GROUP BY CODIGO ORDER BY CODIGO", ""},
      {"SELECT * FROM MADJ M ORDER BY M.CODIGO", ""},    // an alias
      {"SELECT * FROM MADJ, OGR ORDER BY CODIGO", ""},
      {"SELECT * FROM MADJ JOIN OGR ON 1 = 1 ORDER BY CODIGO", ""},
      {"SELECT * FROM public.MADJ ORDER BY CODIGO", ""},
      {"SELECT * FROM MADJ ORDER BY CODIGO LIMIT 3", ""},
      {"SELECT * FROM MADJ UNION SELECT * FROM MADJ ORDER BY 1", ""},
      {"SELECT * FROM MADJ ORDER BY CODIGO -- last", ""},
      {"SELECT * FROM MADJ ORDER BY CODIGO;", ""},
      {"SELECT * FROM MADJ ORDER BY", ""},
      {"SELECT * FROM MADJ WHERE CODIGO = 'open ORDER BY CODIGO", ""},
      {"SELECT * FROM \"MADJ\" ORDER BY CODIGO", ""},
  };
  for (const Case& c : cases) {
    // A query left alone is reported by an empty result, not by a copy of its text.
    EXPECT_EQ(WithStoredOrder(c.sql), c.want) << c.sql;
  }
}

}  // namespace
}  // namespace zorve::host
