/*
 * Takes one version at a time from m_pending: startNext gives it a fresh UpdateCheck, and
 * checkHandled calls startNext again until the list is empty or a dialog was shown.
 */
#include "updatecheckrunner.h"

#include "update/updatecheck.h"

UpdateCheckRunner::UpdateCheckRunner(QObject *parent)
    : QObject(parent)
{
}

UpdateCheckRunner::~UpdateCheckRunner() = default;

void UpdateCheckRunner::start(const QString &version, const QStringList &fwversions, const QString &upgradeUrl)
{
    m_version = version;
    m_upgradeUrl = upgradeUrl;
    m_pending = fwversions;
    m_running = true;
    startNext();
}

void UpdateCheckRunner::startNext()
{
    if (m_pending.isEmpty()) {
        // m_current stays set, so the last check can still be read.
        m_running = false;
        emit finished();
        return;
    }
    if (m_current) {
        // The handled check may still be on the stack of its own signal.
        m_current->disconnect(this);
        m_current->deleteLater();
        m_current = nullptr;
    }
    m_current = new UpdateCheck(this);
    connect(m_current, &UpdateCheck::handled, this, &UpdateCheckRunner::checkHandled);
    m_current->doCheckUpdate(m_version, m_pending.takeFirst(), m_upgradeUrl);
}

void UpdateCheckRunner::checkHandled(UpdateCheck *check)
{
    // A signal from a replaced check, or one after the run ended, must not take another version
    // from the list.
    if (check != m_current || !m_running)
        return;
    if (check->state() != 0 && check->state() != -1) {
        m_pending.clear();
        m_running = false;
        emit finished();
        return;
    }
    startNext();
}
