// The report reads a batch in several queries, on PostgreSQL some of them
// at once on a second connection: every one of them sees the database as
// the first did, whatever another session commits meanwhile, and where no
// second connection can be had (a transaction that takes a new snapshot
// per statement, a role at its connection limit) the reads go on one after
// another on the one connection, with the same figures.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "host/db/engine_offer.h"
#include "host/db/open.h"
#include "host/report/batch_profile.h"
#include "support/test_database.h"

namespace zorve::host {
namespace {

using testing::QueryText;
using testing::TestDatabase;

// One record of November's batch for `employee` on day `day` of the
// month, numbered `number`.
std::string Record(int number, const std::string& employee, int day) {
  return fmt::format(
      "INSERT INTO NVN (TIPO_NOM, CLASE_NOM, CONSECUTIVO, ENVIO, ANO, MES, PRD, EMPLEADO, "
      "CONCEPTO, CANTIDAD, HORAS, VALOR, FECHA_FIN, UNIDAD, DEPARTAMENTO, SUCURSAL, "
      "FRECUENCIA, OBSERVACION, FECHA, CENTRO_COSTO, CARGO, SECCION, PROYECTO, GRUPO) VALUES "
      "('01', 'OBR', {}, '01', '2026', '11', '01', '{}', 'PRA', 1, 0, 10, '2026-11-30', 'U', "
      "'D', 'S', 'M', '', '2026-11-{:02}', 'CC', 'C', 'S', 'P', 'G')",
      number, employee, day);
}

const BatchKey kBatch{"01", "OBR", "2026", "11", "01", "01"};

class ReportSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = TestDatabase::Create(Engine::kPostgres);
    ASSERT_TRUE(db_);
    int number = 0;
    for (const char* employee : {"E1", "E2", "E3"})
      for (int day = 2; day <= 6; ++day) db_->Exec(Record(++number, employee, day));
  }

  // Opens `target` for reading, in a transaction for reading (`reading`)
  // or a plain one.
  std::unique_ptr<Connection> Reader(const std::string& target, bool reading) {
    ErrorState err;
    std::unique_ptr<Connection> reader = OpenDatabase(target, OpenMode::kReadOnly, err);
    EXPECT_TRUE(reader) << err.text << " " << err.driver_text;
    if (reader) {
      EXPECT_TRUE(reading ? OfferOf(*reader).BeginReading(err) : reader->Begin(err))
          << err.driver_text;
    }
    return reader;
  }

  // Reads the batch's profile on `reader`: its records, and the records
  // its totals per day add up to.
  void Profile(Connection& reader, std::int64_t& records, std::int64_t& by_day) {
    BatchProfile p;
    ErrorState err;
    ASSERT_TRUE(ReadBatchProfile(reader, kBatch, true, p, nullptr, nullptr, err))
        << err.text << " " << err.driver_text;
    records = p.records;
    by_day = 0;
    for (const DepartmentDay& d : p.days) by_day += d.records;
  }

  std::unique_ptr<TestDatabase> db_;
};

TEST_F(ReportSnapshotTest, EveryReadSeesTheStateOfTheFirst) {
  std::unique_ptr<Connection> reader = Reader(db_->target(), /*reading=*/true);
  ASSERT_TRUE(reader);
  EXPECT_EQ(QueryText(*reader, "SELECT COUNT(*) FROM NVN"), "15");
  // Another session adds a record to the batch and commits.
  db_->Exec(Record(16, "E4", 9));
  EXPECT_EQ(QueryText(db_->db(), "SELECT COUNT(*) FROM NVN"), "16");

  std::unique_ptr<Connection> alongside = OfferOf(*reader).OpenAlongside();
  ASSERT_TRUE(alongside) << "a transaction begun for reading has a connection alongside";
  EXPECT_EQ(QueryText(*alongside, "SELECT COUNT(*) FROM NVN"), "15");
  alongside.reset();

  std::int64_t records = 0, by_day = 0;
  Profile(*reader, records, by_day);
  EXPECT_EQ(records, 15);
  EXPECT_EQ(by_day, 15);
}

TEST_F(ReportSnapshotTest, WithoutAConnectionAlongsideTheReadsGoOnHere) {
  // A transaction that takes a new snapshot per statement has none to
  // share: its reads see the other session's record, all of them alike.
  {
    std::unique_ptr<Connection> reader = Reader(db_->target(), /*reading=*/false);
    ASSERT_TRUE(reader);
    EXPECT_EQ(OfferOf(*reader).OpenAlongside(), nullptr);
    db_->Exec(Record(16, "E4", 9));
    std::int64_t records = 0, by_day = 0;
    Profile(*reader, records, by_day);
    EXPECT_EQ(records, 16);
    EXPECT_EQ(by_day, 16);
  }
  // A role allowed one connection only: the server refuses the second.
  std::random_device random;
  const std::string role = "zorve_one_" + std::to_string(random() % 1000000);
  db_->Exec("CREATE ROLE " + role + " LOGIN CONNECTION LIMIT 1; GRANT USAGE ON SCHEMA public TO " +
            role + "; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role);
  std::string target = db_->target();
  const std::size_t user = target.find("user=");
  ASSERT_NE(user, std::string::npos) << target;
  target.replace(user + 5, target.find('&', user) - (user + 5), role);
  {
    std::unique_ptr<Connection> reader = Reader(target, /*reading=*/true);
    ASSERT_TRUE(reader);
    EXPECT_EQ(OfferOf(*reader).OpenAlongside(), nullptr);
    std::int64_t records = 0, by_day = 0;
    Profile(*reader, records, by_day);
    EXPECT_EQ(records, 16);
    EXPECT_EQ(by_day, 16);
  }
  db_->Exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

}  // namespace
}  // namespace zorve::host
