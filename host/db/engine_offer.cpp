#include "host/db/engine_offer.h"

namespace zorve::host {

namespace {

// Every default: the plain path. It holds no state, so one serves every
// connection that offers nothing.
EngineOffer& PlainOffer() {
  static EngineOffer plain;
  return plain;
}

}  // namespace

EngineOffer& OfferOf(Connection& db) {
  EngineOffer* offer = db.offer();
  return offer != nullptr ? *offer : PlainOffer();
}

const EngineOffer& OfferOf(const Connection& db) {
  const EngineOffer* offer = db.offer();
  return offer != nullptr ? *offer : PlainOffer();
}

}  // namespace zorve::host
