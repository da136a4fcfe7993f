// ServiceLibrary: the host's settings, concept variables, SQL literals and
// amount tables, over the run's database.
//
// The amount tables and the concept variables are read from the database once
// per ServiceLibrary (one run) on first use; settings are read when asked.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "contracts/services.h"
#include "contracts/table.h"
#include "host/db/connection.h"

namespace zorve::host {

class ServiceLibrary final : public Services {
 public:
  // `tim` is the TIM table whose buffer O_TABIMP fills.
  ServiceLibrary(Connection& db, Table& tim);
  ~ServiceLibrary() override;

  std::string LEERVSV(std::string_view name, std::uint8_t flag,
                      std::string_view description, std::string_view value_type,
                      std::string_view default_value) override;
  std::string VARCPTGEN(std::string_view concept_code, std::string_view no1,
                        std::string_view no2, std::string_view variable,
                        std::uint8_t flag) override;
  std::string FNSQLFMT(std::string_view value) override;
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
  ErrorState last_error_;
  bool amounts_loaded_ = false;
  bool variables_loaded_ = false;
  // Rows of each amount table (key: name without trailing blanks), in
  // ascending lower bound.
  std::map<std::string, std::vector<AmountRow>, std::less<>> amounts_;
  // Concept variables, key: concept code and variable name without trailing
  // blanks, joined by '\n'.
  std::map<std::string, std::string, std::less<>> variables_;
};

}  // namespace zorve::host
