// The run from start to end: state, settings, tables, phases, final check.
#include <memory>

#include "run/generate.h"
#include "run/number_text.h"
#include "run/run_state.h"

namespace zorve {

Generation::Generation(Host& host)
    : host_(host), GLO(host.GLO()), services_(host.services()) {}

void Generation::Run() {
  // Clear the parameter group and both queues, buffers included.
  DTJ = Dtj{};
  static_cast<QogrEntry&>(QOGR) = QogrEntry{};
  static_cast<QdtjEntry&>(QDTJ) = QdtjEntry{};
  QOGR.Free();
  QDTJ.Free();
  LOC = Loc{};

  // The trace switch keeps the low byte of the setting's whole number.
  const std::string debug = services_.LEERVSV(
      "Dtj:Debug", 0, "Ver Generacion de Primas de Produccion", "Numerica", "0");
  DTJ.DEBUG = static_cast<std::uint8_t>(
      static_cast<std::uint32_t>(DecimalTextToInt32(debug)) & 0xFFu);
  LOC.IndiceEstruc = services_.LEERVSV("NVDJ:INDICESTRUC", 0,
                                       "Indice de Estructura Administrativa",
                                       "Alfanumerica", "");

  LOC.Generados = 0;
  LOC.Consecutivo = 1;
  QDTJ.Free();

  OpenFiles();
  MainPass();

  GLO.TREG = 0;
  host_.RefreshDisplay();
  if (LOC.Generados <= 0) Log(" Error Generacion No Realizada - REVISE");
  CloseFiles();

  QDTJ.Free();
  QOGR.Free();
}

void Generate() {
  Host* host = zorve_host();
  if (host == nullptr) return;
  auto run = std::make_unique<Generation>(*host);
  run->Run();
}

}  // namespace zorve
