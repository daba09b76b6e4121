#pragma once
// One upgrade query for one device and the reaction to its answer: the update
// dialog for an interactive upgrade, or the updater's arguments for a silent
// upgrade started when the program ends.
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

class HttpRequestWorker;
class updateDlg;

// Process-wide results of the upgrade answers (GUI thread).
QString silentUpgradeArguments();          // the command line as one text, for the log
QStringList silentUpgradeArgumentList();   // the same, one argument per piece
bool runUpdaterAtExit();
QString updateDescription();
QString updateVersionText();
// Back to the values of a fresh process: nothing prepared, no texts.
void resetUpgradeResults();

class UpdateCheck : public QObject
{
    Q_OBJECT
public:
    // The upgrade answer is a small JSON object; a larger one is refused.
    static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;
    // A query not answered whole within this time is given up (as an error),
    // so that the next device's check starts; changeable for tests.
    static constexpr int kDefaultTimeLimitMs = 60000;
    static void setTimeLimitMs(int ms);

    explicit UpdateCheck(QObject *parent);
    ~UpdateCheck() override;

    // Asks the address of the client profile's "upgrade" value.
    void doCheckUpdate(const QString &version, const QString &fwversion);
    void doCheckUpdate(const QString &version, const QString &fwversion, const QString &upgradeUrl);

    // -1 pending (or an answer of another type), 0 no update, error or silent
    // upgrade prepared, 1 the update dialog was shown and closed.
    int state() const { return m_state; }

signals:
    // The answer or the error was handled (after the dialog closed, if shown).
    void handled(UpdateCheck *check);

public slots:
    void handle_doCheckUpdate(HttpRequestWorker *worker);

private:
    void finish(int state);

    QString m_fwversion;
    HttpRequestWorker *m_worker = nullptr;
    updateDlg *m_dialog = nullptr;
    QJsonObject m_answer;
    int m_state = -1;
};
