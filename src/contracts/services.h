// Services: the host's service library as the library calls it.
//
// Every text is passed as stored, blanks included, and every result is one
// text, except the byte of O_TABIMP.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorve {

class Services {
 public:
  virtual ~Services() = default;

  // A system setting: its stored value, or `default_value` when the
  // setting does not exist.
  virtual std::string LEERVSV(std::string_view name, std::uint8_t flag,
                              std::string_view description,
                              std::string_view value_type,
                              std::string_view default_value) = 0;

  // A variable of a payroll concept: its value, or empty text when the
  // concept does not define it.
  virtual std::string VARCPTGEN(std::string_view concept_code,
                                std::string_view no1, std::string_view no2,
                                std::string_view variable,
                                std::uint8_t flag) = 0;

  // A complete SQL character literal holding `value`: quoted, with every
  // quote inside doubled, so that no value can change a statement.
  virtual std::string FNSQLFMT(std::string_view value) = 0;

  // Looks `quantity` up in amount table `table`. Not 0 when a row applies:
  // the TIM buffer then holds that row (factor at TIM::FACTOR). 0 when none
  // applies; the TIM buffer is then left as it was.
  virtual std::uint8_t O_TABIMP(std::string_view table, double quantity) = 0;
};

}  // namespace zorve
