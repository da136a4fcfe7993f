// The database engines the data-layer tests run against.
//
// Data-layer tests are TEST_P suites over host::Engine, instantiated with
// ZORVE_INSTANTIATE_FOR_ENGINES(Suite); adding an engine to TestEngines()
// runs every such suite against it too. A test is named after its engine,
// with no instantiation prefix: Suite.Test/sqlite, Suite.Test/postgres (so
// a plain TEST needs a suite name of its own).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/db/connection.h"

namespace zorve::testing {

inline std::vector<host::Engine> TestEngines() {
  return {host::Engine::kSqlite, host::Engine::kPostgres};
}

inline std::string EngineName(
    const ::testing::TestParamInfo<host::Engine>& info) {
  // No default: a new engine must be named here (the compiler says so).
  switch (info.param) {
    case host::Engine::kSqlite:
      return "sqlite";
    case host::Engine::kPostgres:
      return "postgres";
  }
  return "unknown";
}

}  // namespace zorve::testing

#define ZORVE_INSTANTIATE_FOR_ENGINES(Suite)                              \
  INSTANTIATE_TEST_SUITE_P(                                               \
      , Suite, ::testing::ValuesIn(::zorve::testing::TestEngines()), \
      ::zorve::testing::EngineName)
