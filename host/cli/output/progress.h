// RunProgress: one line on standard error that follows a run, drawn from
// the host's display refresh (the library's counter GLO.TREG).
//
// The library counts grouping rows during the selection, from 1 again at
// each master row, then resets the counter to 0 (with a refresh) and counts
// the employees it processes; at its end it resets it once more. The number
// of employees selected is not known until the pass ends, so the line shows
// what is known: the grouping rows read while selecting, then the employees
// done, their rate and the time elapsed. It must see every refresh (the
// session's display interval 0); it redraws at most five times a second.
// With TERM unset or "dumb" the line is redrawn with a carriage return and
// blanks only, no escape codes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zorve::cli {

class RunProgress {
 public:
  explicit RunProgress(std::FILE* out);
  ~RunProgress() { Clear(); }
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // The display: called with GLO.TREG at every refresh.
  void Show(std::int32_t treg);
  // Erases the line, if one is drawn.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { kSelecting, kEmployees, kDone };

  void Draw(bool now);

  std::FILE* out_;
  bool escapes_;  // the terminal takes "erase line"
  Phase phase_ = Phase::kSelecting;
  std::int64_t rows_finished_ = 0;  // grouping rows of earlier master rows
  std::int32_t treg_ = 0;
  Clock::time_point start_, phase_start_, last_draw_{};
  bool drawn_ = false;
  std::size_t drawn_width_ = 0;  // longest line drawn since the last Clear
  std::string line_;
};

// False when TERM is unset, empty or "dumb": such a terminal shows escape
// codes as text.
bool TerminalTakesEscapes();

// "1:05" for 65 seconds; hours as "1:01:05".
std::string ElapsedText(std::chrono::steady_clock::duration d);

}  // namespace zorve::cli
