/*
 * Turns a stream of counter values into one status line that is redrawn in place. Show is a small
 * state machine driven by the counter: the first 0 ends the selection, the next 0 ends the
 * employees and erases the line, and later calls do nothing. Draw limits how often the line is
 * written, and Clear relies on the width Draw recorded when it has to blank the line without
 * escape codes.
 */
#include "host/cli/output/progress.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>

#include <fmt/core.h>

namespace zorve::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

// Whole seconds, with fractions cut off: 3725 seconds give "1:02:05".
std::string ElapsedText(std::chrono::steady_clock::duration d) {
  const auto total =
      std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (total >= 3600)
    return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
  return fmt::format("{}:{:02}", total / 60, total % 60);
}

bool TerminalTakesEscapes() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

RunProgress::RunProgress(std::FILE* out)
    : out_(out),
      escapes_(TerminalTakesEscapes()),
      start_(Clock::now()),
      phase_start_(start_) {}

void RunProgress::Show(std::int32_t treg) {
  switch (phase_) {
    case Phase::kSelecting:
      if (treg == 0) {
        phase_ = Phase::kEmployees;
        phase_start_ = Clock::now();
        treg_ = 0;
        // Forced past the redraw interval, so the switch to counting employees shows at once.
        Draw(true);
        return;
      }
      // Each master row counts its grouping rows from 1 again.
      if (treg <= treg_) rows_finished_ += treg_;
      // For the counts 1, 2, 3, 1, 2 the second 1 moves 3 into the finished rows, and the line
      // ends at 3 + 2 = 5.
      treg_ = treg;
      Draw(false);
      return;
    case Phase::kEmployees:
      if (treg == 0) {
        phase_ = Phase::kDone;
        Clear();
        return;
      }
      treg_ = treg;
      Draw(false);
      return;
    case Phase::kDone:
      return;
  }
}

void RunProgress::Draw(bool now) {
  const Clock::time_point t = Clock::now();
  // The first drawing after a Clear is not held back, because `drawn_` is false then.
  if (!now && drawn_ && t - last_draw_ < kRedrawInterval) return;
  last_draw_ = t;
  if (phase_ == Phase::kSelecting) {
    line_ = fmt::format("selecting employees, grouping rows read: {}  {}",
                        rows_finished_ + treg_, ElapsedText(t - start_));
  } else {
    const double secs = Seconds(t - phase_start_);
    line_ = fmt::format("employees done: {}", treg_);
    // No rate in the first half second, when dividing by a time near zero would give a wild
    // figure.
    if (secs >= 0.5)
      line_ += fmt::format("  {:.0f}/s", static_cast<double>(treg_) / secs);
    line_ += "  " + ElapsedText(t - start_);
  }
  if (escapes_) {
    std::fprintf(out_, "\r\033[K%s", line_.c_str());
  } else {
    // Blanks over what is left of a longer line drawn before.
    const std::size_t pad = drawn_width_ > line_.size() ? drawn_width_ - line_.size() : 0;
    std::fprintf(out_, "\r%s%*s", line_.c_str(), static_cast<int>(pad), "");
  }
  std::fflush(out_);
  drawn_ = true;
  drawn_width_ = std::max(drawn_width_, line_.size());
}

void RunProgress::Clear() {
  if (!drawn_) return;
  if (escapes_) {
    std::fputs("\r\033[K", out_);
  } else {
    // Blanks out the widest line drawn, then returns the cursor to the start for whatever is
    // printed next.
    std::fprintf(out_, "\r%*s\r", static_cast<int>(drawn_width_), "");
  }
  drawn_width_ = 0;
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace zorve::cli
