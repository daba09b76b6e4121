#pragma once
// Locally served pages keep their own http address: the engine's proxy
// configuration sends the addresses under the local prefix to a loopback
// responder of the client and lets everything else go direct.
#include "engine/localresponder.h"

#include <QString>

namespace engine {

// Before the engine starts. False, with nothing routed, when the prefix is
// not a plain "http://host[:port]/path/" address or the responder cannot
// listen.
bool startLocalServing(const QString &prefix, LocalSource source, const ResponderLimits &limits = ResponderLimits());

// The engine switch that routes the prefix to the responder; empty when
// nothing is served.
QString localServingSwitch();

// The responder's loopback port; 0 when nothing is served.
int localServingPort();

// Ends the responder; call it before what the source reads goes away.
void stopLocalServing();

} // namespace engine
