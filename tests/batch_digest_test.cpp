// The digest of a batch (ReadBatchFacts) is SHA-256 over every value's
// bytes (value_hash.h) of every record, in record-number order, however the
// program feeds them to the hash: here a batch of several megabytes of
// such bytes, hashed in blocks on a thread of its own, against the same
// bytes hashed here value by value; and its count and total against the
// database's own.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include <fmt/core.h>

#include "contracts/records.h"
#include "host/runtime/batch/batch.h"
#include "host/runtime/batch/batch_digest.h"
#include "host/db/value_hash.h"
#include "support/engines.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

class BatchDigestTest : public ::testing::TestWithParam<Engine> {};

// Records 1 to `n` of batch 2026-11-01/01, with texts of every length up to
// the column's and values that differ from one record to the next.
std::string AddRecords(int n) {
  return "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, CONSECUTIVO, EMPLEADO, "
         "CONCEPTO, CANTIDAD, VALOR, FECHA_FIN, FECHA, UNIDAD, OBSERVACION) "
         "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < " +
         std::to_string(n) +
         ") SELECT '01', 'OBR', '2026', '11', '01', '01', I, 'E' || I, 'PRA', I * 0.5, "
         "I * 1.25, '2026-11-30', '2026-11-03', substr('UNIDAD-DE-PRODUCCION', 1, I % 20), '' "
         "FROM N";
}

TEST_P(BatchDigestTest, ManyBlocksGiveTheDigestOfEveryValueInRecordOrder) {
  auto t = testing::TestDatabase::Create(GetParam());
  ASSERT_TRUE(t);
  constexpr int kRecords = 30000;  // about 7 MB of value bytes
  t->Exec(AddRecords(kRecords));
  // A record of another batch, which the digest leaves out.
  t->Exec("INSERT INTO NVN (TIPO_NOM, CLASE_NOM, ANO, MES, PRD, ENVIO, CONSECUTIVO, FECHA_FIN, "
          "FECHA) VALUES ('01', 'OBR', '2026', '12', '01', '01', 1, '2026-12-31', '2026-12-01')");
  const BatchKey key{"01", "OBR", "2026", "11", "01", "01"};
  Connection& db = t->db();
  ErrorState err;
  BatchFacts facts;
  ASSERT_TRUE(ReadBatchFacts(db, key, facts, err)) << err.text << err.driver_text;

  std::string columns;
  for (const FieldDef& f : NVN::kFields) columns += (columns.empty() ? "" : ", ") + std::string(f.column);
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT " + columns + " FROM NVN" + BatchCondition(db) + " ORDER BY CONSECUTIVO",
      StatementKind::kBuiltScan, err);
  ASSERT_TRUE(st && st->Run(BatchValues(key), err)) << err.text << err.driver_text;
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  ASSERT_NE(sha, nullptr);
  ASSERT_EQ(EVP_DigestInit_ex(sha, EVP_sha256(), nullptr), 1);
  auto add = [sha](const void* data, std::size_t size) { EVP_DigestUpdate(sha, data, size); };
  std::int64_t records = 0;
  while (st->Step(err)) {
    for (int i = 0; i < st->ColumnCount(); ++i) AddValueBytes(add, st->Column(i));
    ++records;
  }
  ASSERT_TRUE(err.ok()) << err.driver_text;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(sha, md, &size), 1);
  EVP_MD_CTX_free(sha);
  std::string expected;
  for (int i = 0; i < 8; ++i) expected += fmt::format("{:02x}", md[i]);

  EXPECT_EQ(records, kRecords);
  EXPECT_EQ(facts.records, kRecords);
  EXPECT_EQ(facts.digest, expected);
  EXPECT_EQ(fmt::format("{}", facts.value),
            testing::QueryText(db, "SELECT SUM(VALOR) FROM NVN WHERE MES = '11'"));
}

ZORVE_INSTANTIATE_FOR_ENGINES(BatchDigestTest);

}  // namespace
}  // namespace zorve::host
