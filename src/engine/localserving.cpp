#include "engine/localserving.h"

#include "core/applog.h"

#include <QRegularExpression>
#include <QUrl>

#include <memory>

namespace engine {

namespace {

std::unique_ptr<LocalResponder> g_responder;

const QString kRulesSwitch = QStringLiteral("--host-resolver-rules=");

// The host name goes into the engine's mapping rules, which commas and
// spaces would split.
bool isPlainPrefix(const QString &prefix)
{
    static const QRegularExpression plain(QStringLiteral("^http://[A-Za-z0-9.-]+(:[0-9]{1,5})?/([A-Za-z0-9._~-]+/)*$"));
    return plain.match(prefix).hasMatch();
}

// "host:port" of the prefix, as a mapping rule names it.
QString hostAndPort(const QString &prefix)
{
    const QUrl url(prefix);
    return url.host() + QLatin1Char(':') + QString::number(url.port(80));
}

bool mapsHost(const QString &rule, const QString &hostPort)
{
    const QStringList words = rule.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.size() == 3 && words[0].compare(QLatin1String("MAP"), Qt::CaseInsensitive) == 0
        && words[1].compare(hostPort, Qt::CaseInsensitive) == 0;
}

} // namespace

bool startLocalServing(const QString &prefix, LocalSource source, const ResponderLimits &limits)
{
    stopLocalServing();
    if (!isPlainPrefix(prefix)) {
        APP_LOG(QStringLiteral("local pages: no serving under %1").arg(prefix));
        return false;
    }
    auto responder = std::make_unique<LocalResponder>(prefix, std::move(source), limits);
    if (!responder->start()) {
        APP_LOG(QStringLiteral("local pages: the responder cannot listen"));
        return false;
    }
    g_responder = std::move(responder);
    return true;
}

QStringList localServingFlags(const QStringList &flags, const QString &prefix, int port)
{
    const QString hostPort = isPlainPrefix(prefix) ? hostAndPort(prefix) : QString();
    // The engine reads one rules switch, the last; every rule goes into one.
    QStringList rules;
    if (!hostPort.isEmpty() && port > 0)
        rules.append(QStringLiteral("MAP %1 127.0.0.1:%2").arg(hostPort).arg(port));
    QStringList out;
    for (const QString &f : flags) {
        if (!f.startsWith(kRulesSwitch)) {
            out.append(f);
            continue;
        }
        for (const QString &rule : f.mid(kRulesSwitch.size()).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString r = rule.trimmed();
            if (!r.isEmpty() && (hostPort.isEmpty() || !mapsHost(r, hostPort)))
                rules.append(r);
        }
    }
    if (!rules.isEmpty())
        out.append(kRulesSwitch + rules.join(QLatin1Char(',')));
    return out;
}

QByteArray noProxyWithPrefixHost(const QByteArray &noProxy, const QString &prefix)
{
    const QByteArray host = isPlainPrefix(prefix) ? QUrl(prefix).host().toLatin1() : QByteArray();
    if (host.isEmpty())
        return noProxy;
    for (const QByteArray &entry : noProxy.split(',')) {
        const QByteArray e = entry.trimmed().toLower();
        if (e == host || e == "*")
            return noProxy;
    }
    return noProxy.trimmed().isEmpty() ? host : noProxy + ',' + host;
}

void keepPrefixHostOffTheProxy(const QString &prefix)
{
    // The engine reads the lower-case name first, the upper-case one when
    // that is not set.
    const QByteArray current = qEnvironmentVariableIsSet("no_proxy") ? qgetenv("no_proxy") : qgetenv("NO_PROXY");
    qputenv("no_proxy", noProxyWithPrefixHost(current, prefix));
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
}

} // namespace engine
