// GenerationTest: runs real generations against a fresh database of each
// engine, through a recording host, and reads back what they wrote.
//
// Every test starts from a small plant: period 01/OBR 2026-11 period 01
// (2026-11-01 to 2026-11-15, frequency "Q"), structure index "L1", concept
// "PRA" (simple: table "TA", novelty code "KA", percentage 10000, which
// keeps factors as they are), and amount table "TA" (1..2 -> 10, 3 -> 20,
// 4..100 -> 30). Tests add the master rows, groupings, employees and
// production they need.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/runtime/run_transaction.h"
#include "host/runtime/session.h"
#include "support/engines.h"
#include "support/recording_host.h"
#include "support/test_database.h"

namespace zorve::testing {

class GenerationTest : public ::testing::TestWithParam<host::Engine> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs statements on the test database (fails the test on error).
  void Exec(std::string_view sql);

  // An employee of the period's type and class, grouped under G/D1, with
  // the organisational fields filled from its code.
  void AddEmployee(std::string_view code, std::string_view start_date = "",
                   std::string_view grouping = "G", std::string_view data = "D1");
  // A production row of structure "L1".
  void AddProduction(std::string_view code, std::string_view date,
                     std::string_view quantity);
  void SetVariable(std::string_view concept_code, std::string_view name,
                   std::string_view value);
  void SetSetting(std::string_view name, std::string_view value);

  // Makes the database refuse every NVN record for which the SQL condition
  // (on NEW.<column>) holds, with the message "refused by test".
  void RefuseNovelties(std::string_view condition);

  // Runs one generation of the fixture's period and batch "01".
  host::RunReport Run(host::StopPolicy on_stop = host::StopPolicy::kEnd);

  // Every RRU line, in order.
  std::vector<std::string> Log();
  // QueryRows (test_database.h) on the session's connection.
  std::vector<std::string> Rows(std::string_view sql);
  // NVN rows as "CONSECUTIVO|EMPLEADO|CONCEPTO|FECHA|CANTIDAD|VALOR".
  std::vector<std::string> Novelties();

  host::Session& session() { return *session_; }
  RecordingHost& recorder() { return *recorder_; }

  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<host::Session> session_;
  std::unique_ptr<RecordingHost> recorder_;
};

}  // namespace zorve::testing
