// Reads that stay with their batch however much history the table holds:
// the batch a report compares with is found among periods of other years,
// months, periods and batch codes, and of another payroll type, on each
// engine.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <memory>
#include <optional>
#include <string>

#include "host/report/batch_comparison.h"
#include "support/engines.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using zorve::testing::TestDatabase;

class BatchHistoryTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    t_ = TestDatabase::Create(GetParam());
    ASSERT_NE(t_, nullptr);
  }

  // Two records of the batch of payroll type `tipo`, class OBR, `ano`,
  // `mes`, `prd` and `envio`.
  void Batch(const char* tipo, const char* ano, const char* mes, const char* prd,
             const char* envio) {
    for (int number = 1; number <= 2; ++number)
      t_->Exec(fmt::format(
          "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, CONSECUTIVO, ENVIO, ANO, MES, PRD, EMPLEADO, "
          "CONCEPTO, CANTIDAD, HORAS, VALOR, FECHA_FIN, UNIDAD, DEPARTAMENTO, SUCURSAL, "
          "FRECUENCIA, OBSERVACION, FECHA, CENTRO_COSTO, CARGO, SECCION, PROYECTO, GRUPO) "
          "VALUES ('{}', 'OBR', {}, '{}', '{}', '{}', '{}', 'E1', 'PRA', 1, 0, 10, "
          "'2026-01-31', 'U', 'D', 'S', 'M', '', '2026-01-05', 'CC', 'C', 'S', 'P', 'G')",
          tipo, number, envio, ano, mes, prd));
  }

  std::unique_ptr<TestDatabase> t_;
};
ZORVE_INSTANTIATE_FOR_ENGINES(BatchHistoryTest);

TEST_P(BatchHistoryTest, PreviousPeriodIsTheLatestEarlierOneOfTheSameTypeAndClass) {
  Batch("01", "2025", "12", "01", "01");
  Batch("01", "2026", "01", "01", "01");
  Batch("01", "2026", "01", "02", "01");
  Batch("01", "2026", "03", "01", "02");
  Batch("01", "2026", "03", "01", "05");
  Batch("01", "2026", "05", "01", "01");
  Batch("01", "2027", "01", "01", "01");
  // Another payroll type, between the periods above.
  Batch("02", "2026", "04", "01", "01");
  Batch("02", "2026", "01", "03", "01");

  struct Case {
    const char *ano, *mes, *prd, *envio;
    const char* found;  // "ano mes prd envio", or empty: none
  };
  const Case cases[] = {
      {"2026", "01", "02", "01", "2026 01 01 01"},  // an earlier period of the month
      {"2026", "01", "01", "01", "2025 12 01 01"},  // the year before
      {"2026", "03", "01", "01", "2026 01 02 01"},  // an earlier month of the year
      {"2026", "05", "01", "02", "2026 03 01 02"},  // the batch of this batch's code
      {"2026", "05", "01", "07", "2026 03 01 05"},  // else the highest code
      {"2026", "04", "01", "01", "2026 03 01 05"},  // a period with no records itself
      {"2027", "01", "01", "01", "2026 05 01 01"},  // across a year
      {"2030", "06", "02", "01", "2027 01 01 01"},  // after every period
      {"2025", "12", "01", "01", ""},               // none earlier
      {"2025", "11", "09", "01", ""},
  };
  for (const Case& c : cases) {
    const BatchKey key{"01", "OBR", c.ano, c.mes, c.prd, c.envio};
    BatchKey other;
    bool found = true;
    ErrorState err;
    ASSERT_TRUE(FindComparedBatch(t_->db(), key, std::nullopt, other, found, err))
        << err.driver_text;
    const std::string got =
        found ? other.ano + " " + other.mes + " " + other.prd + " " + other.envio : "";
    EXPECT_EQ(got, c.found) << c.ano << "-" << c.mes << " " << c.prd << " " << c.envio;
    if (found) {
      EXPECT_EQ(other.tipo, "01");
      EXPECT_EQ(other.clase, "OBR");
    }
  }
}

}  // namespace
}  // namespace zorve::host
