/*
 * Sorts a page's request text into a command or a window operation, reads arguments from its JSON
 * map and passes answers back. parsePageRequest takes the name through pageArgText, the same
 * reader that serves the arguments. The readers report no errors: an unusable value becomes an
 * empty text or 0, which a caller cannot tell from a real one.
 */
#include "pagerequest.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>

PageRequestKind parsePageRequest(const QString &text, const std::function<bool(const QString &)> &isCommand,
                                 QString *funcname, QVariantMap *args)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    QVariantMap map;
    bool hasName = false;
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        map = doc.object().toVariantMap();
        hasName = map.contains(QStringLiteral("FuncName"));
    }
    const QString name = hasName ? pageArgText(map, QStringLiteral("FuncName")) : QString();

    // A real command is run even when its arguments mention a window
    // operation (a file's text, say).
    if (!(hasName && isCommand && isCommand(name))) {
        // Tested first, so it wins when both words occur. The raw text is searched, which need not
        // be JSON at all.
        if (text.contains(QLatin1String("maxsizeWindow")))
            return PageRequestKind::Maximise;
        if (text.contains(QLatin1String("restoreWindow")))
            return PageRequestKind::Restore;
    }
    if (!hasName)
        return PageRequestKind::Dropped;
    if (args)
        *args = map;
    if (funcname)
        *funcname = name;
    // The name may be one that isCommand refused, or empty when FuncName is null; the caller has
    // to handle both.
    return PageRequestKind::Command;
}

QString pageArgText(const QVariantMap &args, const QString &name)
{
    const auto it = args.constFind(name);
    if (it == args.constEnd())
        return QString();
    const QVariant &v = it.value();
    switch (static_cast<QMetaType::Type>(v.type())) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double: {
        const double d = v.toDouble();
        // Whole numbers print without a fraction, as pages expect "3" for 3.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(static_cast<qint64>(d));
        // Seventeen digits give the same double back when parsed, so 0.1 reads as
        // 0.10000000000000001.
        return QString::number(d, 'g', 17);
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toString();
    default:
        return QString();
    }
}

int pageArgNum(const QVariantMap &args, const QString &name)
{
    const auto it = args.constFind(name);
    if (it == args.constEnd())
        return 0;
    const QVariant &v = it.value();
    switch (static_cast<QMetaType::Type>(v.type())) {
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const double d = std::round(v.toDouble());
        // Checked before the cast, because converting an out-of-range double to int is undefined.
        // 2.5 rounds to 3, while 3000000000 gives 0 and not the largest int.
        if (!std::isfinite(d) || d > std::numeric_limits<int>::max() || d < std::numeric_limits<int>::min())
            return 0;
        return static_cast<int>(d);
    }
    case QMetaType::QString:
        // A text is not rounded: "2.5" gives 0 where the number 2.5 gives 3.
        return pageDecimal(v.toString());
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    default:
        return 0;
    }
}

int pageDecimal(const QString &text)
{
    bool ok = false;
    // With base 10 fixed, "010" is 10 and "0x10" is 0. A value beyond int, such as "3000000000",
    // gives 0 as well.
    const int n = text.toInt(&ok, 10);
    return ok ? n : 0;
}

qint64 pageDecimal64(const QString &text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok, 10);
    return ok ? n : 0;
}

void answerSuccess(const PageAnswerPtr &answer, const QString &text)
{
    if (answer)
        answer->Success(text);
}

void answerFailure(const PageAnswerPtr &answer, const QString &text)
{
    if (answer)
        answer->Failure(0, text);
}

void OnceAnswer::Success(const QString &text)
{
    // exchange sets the flag and returns its old value in one step, so of two threads answering at
    // once just one sees false. Failure uses the same flag and is dropped after a Success.
    if (!m_answered.exchange(true) && m_target)
        m_target->Success(text);
}

void OnceAnswer::Failure(int code, const QString &text)
{
    if (!m_answered.exchange(true) && m_target)
        m_target->Failure(code, text);
}
