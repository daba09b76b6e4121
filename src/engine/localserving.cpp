/*
 * Starts and stops the one responder for local pages and builds the engine switch that routes
 * their prefix to it. The responder and its switch are set together and cleared together, so a
 * failed start leaves neither behind.
 */
#include "engine/localserving.h"

#include "core/applog.h"
#include "engine/resources.h"

#include <QFile>
#include <QRegularExpression>

#include <memory>

namespace engine {

namespace {

std::unique_ptr<LocalResponder> g_responder;
QString g_switch;

// The proxy script for prefix and port, as the engine's switch takes it.
QString pacSwitch(const QString &prefix, int port)
{
    initEngineResources();
    QFile pac(QStringLiteral(":/engine/proxy.pac.js"));
    // An empty result makes startLocalServing give up.
    if (!pac.open(QIODevice::ReadOnly))
        return QString();
    QString script = QString::fromUtf8(pac.readAll());
    script.replace(QStringLiteral("@PREFIX@"), prefix);
    script.replace(QStringLiteral("@PORT@"), QString::number(port));
    // Base64 keeps the script's quotes and line breaks out of the switch's text.
    return QStringLiteral("--proxy-pac-url=data:application/x-javascript-config;base64,")
        + QString::fromLatin1(script.toUtf8().toBase64());
}

} // namespace

bool startLocalServing(const QString &prefix, LocalSource source, const ResponderLimits &limits)
{
    stopLocalServing();
    // The prefix goes into the proxy script as a quoted text.
    static const QRegularExpression plain(QStringLiteral("^http://[A-Za-z0-9.-]+(:[0-9]{1,5})?/([A-Za-z0-9._~-]+/)*$"));
    // A path must end in a slash: "/local/" passes, "/local" does not. Quotes and backslashes
    // never match, so the prefix cannot end the script's string early.
    if (!plain.match(prefix).hasMatch()) {
        APP_LOG(QStringLiteral("local pages: no serving under %1").arg(prefix));
        return false;
    }
    auto responder = std::make_unique<LocalResponder>(prefix, std::move(source), limits);
    if (!responder->start()) {
        APP_LOG(QStringLiteral("local pages: the responder cannot listen"));
        return false;
    }
    // The port is known only once the responder listens, so the script is built after start.
    const QString flag = pacSwitch(prefix, responder->port());
    if (flag.isEmpty())
        return false;
    g_responder = std::move(responder);
    g_switch = flag;
    return true;
}

QString localServingSwitch()
{
    return g_switch;
}

int localServingPort()
{
    return g_responder ? g_responder->port() : 0;
}

void stopLocalServing()
{
    if (g_responder)
        g_responder->stop();
    g_responder.reset();
    g_switch.clear();
}

} // namespace engine
