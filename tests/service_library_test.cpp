// The service library over a real database: settings and their defaults,
// concept variables, SQL literals that no value can escape, and the choice
// of an amount-table row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/data/sql_table.h"
#include "host/services/service_library.h"
#include "support/engines.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using zorve::testing::TestDatabase;

class ServiceLibraryTest : public ::testing::TestWithParam<Engine> {
 protected:
  // A new database for each test, so rows never carry over. A fatal failure here keeps the test
  // body from running on null pointers.
  void SetUp() override {
    t_ = TestDatabase::Create(GetParam());
    ASSERT_NE(t_, nullptr);
    tim_ = std::make_unique<SqlTable>(TableId::TIM, t_->db());
    services_ = std::make_unique<ServiceLibrary>(t_->db(), *tim_);
  }

  // The order of these members matters: they are destroyed from last to first, so the library goes
  // before the table it works on, and both before the database.
  std::unique_ptr<TestDatabase> t_;
  std::unique_ptr<SqlTable> tim_;
  std::unique_ptr<ServiceLibrary> services_;
};

TEST_P(ServiceLibraryTest, SettingsByNameOrTheDefault) {
  t_->Exec(
      "INSERT INTO VSV (NOMBRE, VALOR) VALUES ('Dtj:Debug', '1'), "
      "('NVDJ:INDICESTRUC', 'Planta Norte \xC3\xB1')");
  ServiceLibrary& s = *services_;
  // The stored value differs from the default passed, so the answer tells which of the two was
  // used.
  EXPECT_EQ(s.LEERVSV("Dtj:Debug", 0, "Ver", "Numerica", "0"), "1");
  // Stored as UTF-8 and returned in Windows-1252: the two bytes C3 B1 come back as the single byte
  // F1.
  EXPECT_EQ(s.LEERVSV("NVDJ:INDICESTRUC", 0, "", "Alfanumerica", ""),
            "Planta Norte \xF1");
  // The database compares names without their trailing blanks; case and
  // leading blanks count.
  EXPECT_EQ(s.LEERVSV("Dtj:Debug ", 0, "", "", "0"), "1");
  EXPECT_EQ(s.LEERVSV(" Dtj:Debug", 0, "", "", "0"), "0");
  EXPECT_EQ(s.LEERVSV("dtj:debug", 0, "", "", "0"), "0");
  EXPECT_EQ(s.LEERVSV("No:Such", 0, "", "", "fallback"), "fallback");
  // A name that is not there is answered by the default and is not an error.
  EXPECT_TRUE(s.last_error().ok());
}

TEST_P(ServiceLibraryTest, ConceptVariablesOrEmptyWhenUndefined) {
  t_->Exec(
      "INSERT INTO VARCPT (CONCEPTO, NOMBRE, VALOR) VALUES "
      "('A1', 'Dtj:Tabla', 'T\xC3\xA9'), ('A1', 'Dtj:Porc', '50'), "
      "('B2', 'Dtj:Tabla', 'OTRA')");
  ServiceLibrary& s = *services_;
  EXPECT_EQ(s.VARCPTGEN("A1", "No", "No", "Dtj:Tabla", 0), "T\xE9");
  EXPECT_EQ(s.VARCPTGEN("A1  ", "No", "No", "Dtj:Porc", 0), "50");
  EXPECT_EQ(s.VARCPTGEN("B2", "No", "No", "Dtj:Tabla", 0), "OTRA");
  // There is no default to pass here: an undefined variable gives an empty string.
  EXPECT_EQ(s.VARCPTGEN("A1", "No", "No", "Dtj:TipoTabla", 0), "");
  // Trailing blanks are ignored in the concept code, as with "A1  " above, but count in the
  // variable's name, unlike in the names of settings.
  EXPECT_EQ(s.VARCPTGEN("A1", "No", "No", "Dtj:Tabla ", 0), "");
  EXPECT_EQ(s.VARCPTGEN("C3", "No", "No", "Dtj:Tabla", 0), "");
  EXPECT_EQ(s.VARCPTGEN(" A1", "No", "No", "Dtj:Tabla", 0), "");
}

TEST_P(ServiceLibraryTest, LiteralsHoldAnyValueAndChangeNoStatement) {
  // Quotes alone, doubled and next to a backslash, text that would end the literal and go on as
  // SQL, single-byte letters around a quote, and the empty string.
  const std::vector<std::string> values = {
      "O'Brien", "'", "''", "' OR '1'='1", "'; DROP TABLE OGR--",
      "a\\'b", "\xF1'\xE9", ""};
  SqlTable ogr(TableId::OGR, t_->db());
  ogr.Open(0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    ogr.Clear();
    // The employee code carries the value's index, E0 to E7, so a query's result shows which row
    // it matched.
    ogr.buffer().Set(OGR::EMPLEADO, "E" + std::to_string(i));
    ogr.buffer().Set(OGR::AGRUPACION, values[i]);
    ogr.buffer().Set(OGR::DATO, values[i]);
    ogr.Add();
    ASSERT_TRUE(ogr.error().ok()) << values[i] << ": " << ogr.error().driver_text;
  }
  EXPECT_EQ(services_->FNSQLFMT("it's"), "'it''s'");
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string& v = values[i];
    // The statement as the library builds it.
    ogr.Execute("SELECT * FROM OGR  WHERE  OGR.AGRUPACION = " +
                services_->FNSQLFMT(v) + " AND " +
                " OGR.DATO = " + services_->FNSQLFMT(v) +
                " ORDER BY OGR.OFICIO");
    ASSERT_TRUE(ogr.error().ok()) << v << ": " << ogr.error().driver_text;
    std::vector<std::string> rows;
    while (ogr.Next() == 0) {
      rows.emplace_back(ogr.buffer().Get(OGR::EMPLEADO));
      EXPECT_EQ(ogr.buffer().Get(OGR::AGRUPACION), v);
    }
    // Exactly one row may match. Were the quote in ' OR '1'='1 not doubled, the condition would
    // hold for other rows too and more than E3 would come back.
    EXPECT_EQ(rows, std::vector<std::string>{"E" + std::to_string(i)}) << v;
  }
  // No statement above removed or added a row.
  EXPECT_EQ(t_->QueryText("SELECT count(*) FROM OGR"),
            std::to_string(values.size()));
}

TEST_P(ServiceLibraryTest, AmountTableRowWithTheSmallestLowerBoundApplies) {
  // The ranges overlap and are stored out of order: 5 to 10 lies in both 1-10 and 5-20, and the
  // row starting at 5 is inserted first. Quantity 5 must still give factor 1.5, from the lower
  // bound 1.
  t_->Exec(
      "INSERT INTO TIM (TABLA, FACTOR, DESDE, HASTA) VALUES "
      "('PIEZAS', 2.5, 5, 20), ('PIEZAS', 1.5, 1, 10), ('PIEZAS', 3, 21, 30),"
      "('piezas', 9, 0, 100), ('UNO', 7, 4, 4)");
  struct Case {
    const char* table;
    double quantity;
    double factor;  // 0: no row applies
    double desde, hasta;
  };
  // Both bounds belong to the range: 10 still gets 1.5 and 11 gets 2.5, while 31 is past the last
  // range and finds nothing. Case separates PIEZAS from piezas.
  const Case cases[] = {
      {"PIEZAS", 1, 1.5, 1, 10},     {"PIEZAS", 5, 1.5, 1, 10},
      {"PIEZAS", 10, 1.5, 1, 10},    {"PIEZAS", 11, 2.5, 5, 20},
      {"PIEZAS", 20, 2.5, 5, 20},    {"PIEZAS", 21, 3, 21, 30},
      {"PIEZAS", 30, 3, 21, 30},     {"PIEZAS  ", 30, 3, 21, 30},
      {"piezas", 50, 9, 0, 100},     {"UNO", 4, 7, 4, 4},
      {"PIEZAS", 0, 0, 0, 0},        {"PIEZAS", 31, 0, 0, 0},
      {"PIEZAS", -1, 0, 0, 0},       {"UNO", 5, 0, 0, 0},
      {"NINGUNA", 5, 0, 0, 0},       {"", 5, 0, 0, 0},
      {" PIEZAS", 5, 0, 0, 0},
  };
  RecordBuffer& b = tim_->buffer();
  for (const Case& c : cases) {
    const std::string what = std::string(c.table) + " " + std::to_string(c.quantity);
    // The buffer is filled with recognisable values and copied whole, so the comparison below can
    // show that a search without a result leaves every byte alone.
    b.Clear();
    b.Set(TIM::TABLA, "before");
    b.Set(TIM::FACTOR, -1.0);
    const std::vector<char> before(b.data(), b.data() + TIM::kLayout.size);
    const std::uint8_t found = services_->O_TABIMP(c.table, c.quantity);
    if (c.factor == 0) {
      EXPECT_EQ(found, 0) << what;
      EXPECT_EQ(0, std::memcmp(before.data(), b.data(), before.size())) << what;
      continue;
    }
    EXPECT_EQ(found, 1) << what;
    EXPECT_EQ(b.Get(TIM::FACTOR), c.factor) << what;
    EXPECT_EQ(b.Get(TIM::DESDE), c.desde) << what;
    EXPECT_EQ(b.Get(TIM::HASTA), c.hasta) << what;
    // The row holds the name without the trailing blanks that the caller may pass.
    EXPECT_EQ(b.Get(TIM::TABLA), RTrim(c.table)) << what;
  }
  // The tables were read once, on first use: later rows are not seen.
  t_->Exec("INSERT INTO TIM (TABLA, FACTOR, DESDE, HASTA) VALUES ('NUEVA', 1, 0, 9)");
  // Quantity 1 lies within the new row's range, so only the earlier reading explains the 0. The
  // cases above must therefore come first.
  EXPECT_EQ(services_->O_TABIMP("NUEVA", 1), 0);
  EXPECT_TRUE(services_->last_error().ok());
}

ZORVE_INSTANTIATE_FOR_ENGINES(ServiceLibraryTest);

}  // namespace
}  // namespace zorve::host
