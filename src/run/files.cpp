// Opening and closing the query tables: a run opens only those that are
// closed and closes only those it opened.
#include "run/run_state.h"

namespace zorve {
namespace {

void OpenIfClosed(Table& t, std::int32_t& opened) {
  if ((t.Status() & 0xFu) == 0) {
    t.Open(0);
    opened = 1;  // even when the open fails, so that its close still runs
  }
}

void CloseIfOpened(Table& t, std::int32_t opened) {
  if (opened == 1) t.Close(0);
}

}  // namespace

void Generation::OpenFiles() {
  OpenIfClosed(table(TableId::MADJ), LOC.AbrioMADJ);
  OpenIfClosed(table(TableId::NVDJ), LOC.AbrioNVDJ);
  OpenIfClosed(table(TableId::OGR), LOC.AbrioOGR);
}

void Generation::CloseFiles() {
  CloseIfOpened(table(TableId::MADJ), LOC.AbrioMADJ);
  CloseIfOpened(table(TableId::NVDJ), LOC.AbrioNVDJ);
  CloseIfOpened(table(TableId::OGR), LOC.AbrioOGR);
}

}  // namespace zorve
