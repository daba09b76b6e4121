#pragma once
// The update dialog ("下次提醒" / "开始升级") and the start of "Updater.exe"
// from the application folder, interactively or when the program has ended.
#include <QDialog>
#include <QJsonObject>
#include <QPoint>
#include <QString>
#include <QStringList>

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTextEdit;

// The updater's command line, one argument per piece: "--update=TarvekCloudEngine",
// "--down=" package, "--deployment=" deployment, "--version=" version and, for
// a silent upgrade, "--SilentUpgrade". Empty when a value is unfit to hand
// on: a package that is not an http(s) address, or a control character.
QStringList updaterArguments(const QString &package, const QString &deployment,
                             const QString &version, bool silent);

// Application folder prefix + "Updater.exe".
QString updaterProgramPath();

// Starts the updater detached with the given arguments in the application
// folder. Returns false and sets failure (the QProcess::ProcessError number
// and what failed, such as "0 (execve: Permission denied)") on failure.
bool startUpdater(const QStringList &arguments, QString *failure = nullptr);

// The launch at exit of a prepared silent upgrade; reports nothing.
void runUpdaterExe();

class updateDlg : public QDialog
{
    Q_OBJECT
public:
    explicit updateDlg(QWidget *parent = nullptr);

    void setUpdateInfo(const QJsonObject &updateInfo, const QString &fwversion);

public slots:
    void on_btn_closeSetuper_clicked();
    void ExecUpdater();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPushButton *m_closeButton = nullptr;
    QStackedWidget *m_pageStack = nullptr;
    QFrame *m_page = nullptr;
    QLabel *m_versionLabel = nullptr;
    QPushButton *m_laterButton = nullptr;
    QPushButton *m_startButton = nullptr;
    QJsonObject m_updateInfo;
    QString m_fwversion;
    QTextEdit *m_textEdit = nullptr;
    bool m_dragging = false;
    QPoint m_dragOffset;
};
