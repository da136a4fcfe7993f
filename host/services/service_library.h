// ServiceLibrary: the host's settings, concept variables, SQL literals and
// amount tables, over the run's database.
//
// The amount tables and the concept variables are read from the database once
// per ServiceLibrary (one run) on first use; settings are read when asked.
// Text read from the database is converted to Windows-1252 as the tables do;
// names passed in are compared as the tables store them (see each function).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contracts/services.h"
#include "contracts/table.h"
#include "host/db/connection.h"

namespace zorve::host {

// Settings answered without reading VSV: exact name to value, both
// single-byte text.
using SettingOverrides = std::map<std::string, std::string, std::less<>>;

class ServiceLibrary final : public Services {
 public:
  // `tim` is the TIM table whose buffer O_TABIMP fills. `overrides`, when
  // given, must outlive the library; LEERVSV answers the settings it names
  // from it.
  ServiceLibrary(Connection& db, Table& tim,
                 const SettingOverrides* overrides = nullptr);
  ~ServiceLibrary() override;

  // The override of the setting named exactly `name`, else its VSV value;
  // `default_value` when there is none (or it cannot be read; see
  // last_error()).
  std::string LEERVSV(std::string_view name, std::uint8_t flag,
                      std::string_view description, std::string_view value_type,
                      std::string_view default_value) override;
  // VARCPT value for the concept code without its trailing blanks and the
  // exact variable name; empty text when the concept does not define it.
  std::string VARCPTGEN(std::string_view concept_code, std::string_view no1,
                        std::string_view no2, std::string_view variable,
                        std::uint8_t flag) override;
  std::string FNSQLFMT(std::string_view value) override;
  // The row of amount table `table` (trailing blanks ignored, case
  // sensitive) with DESDE <= quantity <= HASTA; when several apply, the one
  // with the smallest DESDE. Found: the TIM buffer gets its TABLA, FACTOR,
  // DESDE and HASTA, and the result is 1. None: 0, buffer untouched.
  std::uint8_t O_TABIMP(std::string_view table, double quantity) override;

  // The last database failure met while loading, for the host to report
  // (the contract gives the library no way to see it).
  const ErrorState& last_error() const { return last_error_; }

 private:
  struct AmountRow {
    double desde, hasta, factor;
    std::string tabla;  // as stored, single-byte
  };
  void LoadAmountTables();
  void LoadConceptVariables();

  Connection& db_;
  Table& tim_;
  const SettingOverrides* overrides_;
  ErrorState last_error_;
  std::unique_ptr<Statement> setting_;  // VSV value by name
  bool amounts_loaded_ = false;
  bool variables_loaded_ = false;
  // Rows of each amount table (key: name without trailing blanks), in
  // ascending lower bound.
  std::map<std::string, std::vector<AmountRow>, std::less<>> amounts_;
  // Concept variables, key: concept code without trailing blanks and the
  // variable name, joined by '\n'.
  std::map<std::string, std::string, std::less<>> variables_;
  std::string key_;  // lookup key, reused
};

}  // namespace zorve::host
