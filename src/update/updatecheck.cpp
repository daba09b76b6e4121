/*
 * Sends one upgrade query and turns the JSON answer into a dialog, a prepared silent upgrade or
 * nothing. doCheckUpdate starts the worker and returns; handle_doCheckUpdate later checks the
 * answer and sorts it by its type text, and finish records the state before it signals. What
 * outlives the check sits in the file's globals, which the dialog and the start of the updater
 * read through the free functions.
 */
#include "updatecheck.h"

#include "core/appglobals.h"
#include "core/applog.h"
#include "core/appservices.h"
#include "update/httprequestworker.h"
#include "update/updatedlg.h"
#include "update/updatehooks.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QPointer>
#include <QWidget>

namespace {
// Only resetUpgradeResults empties these arguments; a later silent answer replaces them, and other
// answers leave them standing.
QStringList g_silentArguments;
bool g_runUpdaterAtExit = false;
QString g_updateDescription;
QString g_updateVersionText;
int g_timeLimitMs = UpdateCheck::kDefaultTimeLimitMs;
} // namespace

QString silentUpgradeArguments() { return g_silentArguments.join(QLatin1Char(' ')); }
QStringList silentUpgradeArgumentList() { return g_silentArguments; }
bool runUpdaterAtExit() { return g_runUpdaterAtExit; }
QString updateDescription() { return g_updateDescription; }
QString updateVersionText() { return g_updateVersionText; }

void resetUpgradeResults()
{
    g_silentArguments.clear();
    g_runUpdaterAtExit = false;
    g_updateDescription.clear();
    g_updateVersionText.clear();
}

void UpdateCheck::setTimeLimitMs(int ms)
{
    g_timeLimitMs = ms;
}

UpdateCheck::UpdateCheck(QObject *parent)
    : QObject(parent)
{
}

UpdateCheck::~UpdateCheck()
{
    if (m_worker)
        m_worker->deleteLater();
    // The dialog is created without a parent, so no parent would delete it.
    delete m_dialog;
}

void UpdateCheck::doCheckUpdate(const QString &version, const QString &fwversion)
{
    const AppServices *app = appInstance();
    const QString upgrade = app ? app->clientProfile().value(QStringLiteral("upgrade")) : QString();
    doCheckUpdate(version, fwversion, upgrade);
}

void UpdateCheck::doCheckUpdate(const QString &version, const QString &fwversion, const QString &upgradeUrl)
{
    HttpRequestParams params(upgradeUrl, QStringLiteral("GET"));
    qDebug() << applog::excerpt(version);
    qDebug() << applog::excerpt(fwversion);
    m_fwversion = fwversion;
    params.addVariable(QStringLiteral("fwversion"), fwversion);
    params.addVariable(QStringLiteral("version"), version);
    params.addVariable(QStringLiteral("noencrypt"), QStringLiteral("1"));
    if (m_worker)
        m_worker->deleteLater();
    m_worker = new HttpRequestWorker(this);
    m_worker->setMaxResponseBytes(kMaxAnswerBytes);
    m_worker->setTimeLimitMs(g_timeLimitMs);
    connect(m_worker, SIGNAL(on_execution_finished(HttpRequestWorker*)), this,
            SLOT(handle_doCheckUpdate(HttpRequestWorker*)));
    // execute uses the record only during the call, so a local one is enough.
    m_worker->execute(&params);
}

void UpdateCheck::finish(int state)
{
    m_state = state;
    emit handled(this);
}

void UpdateCheck::handle_doCheckUpdate(HttpRequestWorker *worker)
{
    if (worker->errorCode == QNetworkReply::TimeoutError) {
        APP_LOG(QStringLiteral("Update Error: upgrade query for device version %1 given up: %2")
                    .arg(applog::excerpt(m_fwversion), worker->errorText));
        return finish(0);
    }
    if (worker->errorCode != 0)
        return finish(0);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(worker->response, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return finish(0);
    const QJsonObject top = document.object();
    const QJsonValue code = top.value(QStringLiteral("code"));
    // Only a numeric code other than 0 stops here; an answer without a code goes on.
    if (code.isDouble() && code.toDouble() != 0)
        return finish(0);

    // A missing ret gives an empty object and so an empty type, which ends at the last line with
    // the state untouched.
    m_answer = top.value(QStringLiteral("ret")).toObject();
    const QString type = m_answer.value(QStringLiteral("type")).toString();
    const QString deployment = m_answer.value(QStringLiteral("deployment")).toString();
    const QString package = m_answer.value(QStringLiteral("package")).toString();

    // The updater gets these values on its command line; an answer carrying
    // values unfit for it is refused like any other bad answer.
    if ((type == QLatin1String("0") || type == QLatin1String("1"))
        && updaterArguments(package, deployment, m_fwversion, false).isEmpty()) {
        APP_LOG(QStringLiteral("Application Error: upgrade answer refused: unfit updater argument"));
        return finish(0);
    }

    // Set before the dialog is built, whose constructor reads both texts.
    g_updateDescription = m_answer.value(QStringLiteral("description")).toString();
    g_updateVersionText = m_answer.value(QStringLiteral("cnumber")).toString();

    if (type == QLatin1String("0")) {
        delete m_dialog;
        m_dialog = new updateDlg(nullptr);
        if (updateHooks().mainWidget) {
            if (QWidget *main = updateHooks().mainWidget()) {
                const QRect r = main->rect();
                // A main window of 800 by 600 at (100, 100) has its centre at (499, 399), as right
                // and bottom are 799 and 599; the dialog of 375 by 304 then goes to (312, 247).
                const QPoint centre = main->pos() + QPoint((r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2);
                m_dialog->move(centre.x() - m_dialog->width() / 2, centre.y() - m_dialog->height() / 2);
            }
        }
        m_dialog->setUpdateInfo(m_answer, m_fwversion);
        // exec runs its own event loop, in which this object can be deleted; the guarded pointer
        // shows it, and no member may be touched then.
        QPointer<UpdateCheck> self(this);
        m_dialog->exec();
        if (self)
            finish(1);
        return;
    }
    if (type == QLatin1String("1")) {
        // State 0 lets a runner go on to further devices; the updater itself is left for the
        // program's end.
        g_silentArguments = updaterArguments(package, deployment, m_fwversion, true);
        g_runUpdaterAtExit = true;
        return finish(0);
    }
    emit handled(this);
}
