#pragma once
// Locally served pages keep their own http address: the engine resolves the
// local prefix's host (at the prefix's port) to a loopback responder of the
// client, which serves the local root under the prefix and passes the rest of
// that host's requests on to the host itself.
#include "engine/localresponder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace engine {

// Before the engine starts. False, with nothing served, when the prefix is
// not a plain "http://host[:port]/path/" address or the responder cannot
// listen.
bool startLocalServing(const QString &prefix, LocalSource source, const ResponderLimits &limits = ResponderLimits());

// The engine's flags with the prefix's host and port mapped to the
// responder's loopback port, ahead of any other mapping rule; a rule for them
// in flags (an earlier start's, passed on to a child process) goes, and with
// port 0 no new one comes.
QStringList localServingFlags(const QStringList &flags, const QString &prefix, int port);

// A proxy would take the host's requests past the mapping. The engine keeps
// the desktop's proxy; where it takes it from the environment (outside GNOME
// and KDE) the prefix's host joins the exceptions in "no_proxy".
QByteArray noProxyWithPrefixHost(const QByteArray &noProxy, const QString &prefix);
void keepPrefixHostOffTheProxy(const QString &prefix);

// The responder's loopback port; 0 when nothing is served.
int localServingPort();

// Ends the responder; call it before what the source reads goes away.
void stopLocalServing();

} // namespace engine
