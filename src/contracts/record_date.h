// Record dates and day numbers.
//
// A record date is the 4-byte calendar date that record buffers hold: day,
// month, and year. Every comparison works on day numbers instead: whole days
// counted so that 0001-01-01 is day 1 (so every real date is positive and the
// empty record date, all zeros, is day 0). Conversions in both directions are
// exact for every date from 0001-01-01 to 9999-12-31.
#pragma once

#include <chrono>
#include <cstdint>

namespace zorve {

struct RecordDate {
  std::uint8_t day = 0;
  std::uint8_t month = 0;
  std::uint16_t year = 0;

  bool empty() const { return day == 0 && month == 0 && year == 0; }
  friend bool operator==(const RecordDate&, const RecordDate&) = default;
};
static_assert(sizeof(RecordDate) == 4);

// Days from 0001-01-01 (day 1) to 1970-01-01.
inline constexpr std::int32_t kUnixEpochDay = 719163;

// True for a calendar date that exists and lies in years 1 to 9999.
inline bool IsValidDate(const RecordDate& d) {
  if (d.year < 1 || d.year > 9999) return false;
  const std::chrono::year_month_day ymd{std::chrono::year{d.year},
                                        std::chrono::month{d.month},
                                        std::chrono::day{d.day}};
  return ymd.ok();
}

// Day number of a record date: 0 for the empty date and for a date that does
// not exist.
inline std::int32_t DateToDay(const RecordDate& d) {
  if (!IsValidDate(d)) return 0;
  const std::chrono::sys_days days{std::chrono::year_month_day{
      std::chrono::year{d.year}, std::chrono::month{d.month},
      std::chrono::day{d.day}}};
  return static_cast<std::int32_t>(days.time_since_epoch().count()) +
         kUnixEpochDay;
}

// Record date of a day number: the empty date for day numbers outside
// 0001-01-01 .. 9999-12-31.
inline RecordDate DayToDate(std::int32_t day) {
  if (day < 1 || day > 3652059) return RecordDate{};
  const std::chrono::year_month_day ymd{
      std::chrono::sys_days{std::chrono::days{day - kUnixEpochDay}}};
  return RecordDate{static_cast<std::uint8_t>(unsigned(ymd.day())),
                    static_cast<std::uint8_t>(unsigned(ymd.month())),
                    static_cast<std::uint16_t>(int(ymd.year()))};
}

}  // namespace zorve
