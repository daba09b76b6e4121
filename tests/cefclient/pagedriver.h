/*
 * Sorts a web view's messages by their text, answers the ones it knows and lets a test block until
 * an expected line has arrived. The view must be attached before its page reports, since the
 * handler fills the same list that the waits search. A separate helper copies fixture folders on
 * disk.
 */
#pragma once
// Real-engine tests: answers the pages' requests the way the main window
// would and keeps the lines the pages report ("report:<line>").
#include "cefclient/vexawebview.h"
#include "../support/eventwait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTest>

#include <functional>

class PageDriver : public QObject
{
public:
    void attach(VexaWebView *view)
    {
        // Passing this as context ends the connection when the driver is destroyed, so the lambda
        // cannot touch a dead object.
        connect(view, &VexaWebView::jsMessage, this, [this](const QString &name, const QueryCallbackRef &cb) {
            if (name.startsWith(QLatin1String("report:"))) {
                // Drops the seven characters of the prefix: "report:done" is kept as "done".
                reports.append(name.mid(7));
                cb->Success(QString());
            } else if (answer && answer(name, cb)) {
                return;
            } else if (name.contains(QLatin1String("\"Echo\""))) {
                // {"FuncName":"Echo","Reply":text} answers text, else "pong".
                ++echoes;
                // Text that does not parse gives an empty object, and so the "pong" reply.
                const QJsonObject o = QJsonDocument::fromJson(name.toUtf8()).object();
                cb->Success(o.contains(QStringLiteral("Reply")) ? o.value(QStringLiteral("Reply")).toString()
                                                                : QStringLiteral("pong"));
            } else if (name.contains(QLatin1String("\"Refuse\""))) {
                cb->Failure(7, QStringLiteral("refused"));
            }
        });
    }
    bool waitFor(const QString &line, int ms = 20000)
    {
        // Matches whole lines, including ones recorded before the call.
        return eventwait::until([&] { return reports.contains(line); }, ms);
    }
    QString firstStartingWith(const QString &prefix, int ms = 20000)
    {
        QString found;
        (void)eventwait::until([&] {
            for (const QString &r : qAsConst(reports))
                if (r.startsWith(prefix)) {
                    found = r;
                    return true;
                }
            return false;
        }, ms);
        // Still null if the wait ran out.
        return found;
    }
    QString all() const { return reports.join(QLatin1Char('\n')); }

    QStringList reports;
    int echoes = 0;
    // Tried first for requests other than reports; true when it answered.
    std::function<bool(const QString &, const QueryCallbackRef &)> answer;
};

// Copies the files of a fixture folder below another folder.
inline bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        // With from "/f" and to "/t", "/f/sub/a.html" becomes "/t/sub/a.html".
        const QString dst = to + src.mid(from.size());
        QDir().mkpath(QFileInfo(dst).absolutePath());
        // QFile::copy never overwrites, so an existing target stops the copy, leaving earlier
        // files in place.
        if (!QFile::copy(src, dst))
            return false;
    }
    return true;
}
