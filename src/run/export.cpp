// The library's one exported procedure.
#include "run/generate.h"

extern "C" __attribute__((visibility("default"))) void ZORVE(void) {
  zorve::Generate();
}
