// Logs under its class's unit name.
#define APP_LOG_UNIT "updateDlg"
#include "updatedlg.h"

#include "core/appglobals.h"
#include "core/applog.h"
#include "platform/detachedprocess.h"
#include "update/updatecheck.h"
#include "update/updatehooks.h"

#include <QDebug>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>

namespace {

// Covers the range below 0x20 and 0x7F, the C1 controls through their category, and the line and
// paragraph separators U+2028 and U+2029. A plain space passes, and so does an empty text.
bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control
            || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            return true;
    }
    return false;
}

bool isPackageAddress(const QString &package)
{
    if (package.isEmpty())
        return true;
    for (const QChar c : package) {
        if (c.isSpace())
            return false;
    }
    const QUrl url(package, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

} // namespace

// An empty list means refusal: accepted values give four arguments, or five when silent, so
// callers need only test isEmpty. Deployment and version may be empty or hold spaces, each being
// one list element with its prefix.
QStringList updaterArguments(const QString &package, const QString &deployment,
                             const QString &version, bool silent)
{
    if (!isPackageAddress(package) || hasControlCharacter(package) || hasControlCharacter(deployment)
        || hasControlCharacter(version))
        return QStringList();
    QStringList args{QStringLiteral("--update=TarvekCloudEngine"),
                     QStringLiteral("--down=") + package,
                     QStringLiteral("--deployment=") + deployment,
                     QStringLiteral("--version=") + version};
    if (silent)
        args << QStringLiteral("--SilentUpgrade");
    return args;
}

QString updaterProgramPath()
{
    return appDirPrefix() + QStringLiteral("Updater.exe");
}

bool startUpdater(const QStringList &arguments, QString *failure)
{
    platform::DetachedProcess process;
    const bool started = process.start(QDir::toNativeSeparators(updaterProgramPath()), arguments,
                                       QDir::toNativeSeparators(appDirPrefix()));
    // The failure text is the error number with its message in brackets; on success the caller's
    // string is left as it was.
    if (!started && failure)
        *failure = QStringLiteral("%1 (%2)").arg(int(process.error())).arg(process.errorString());
    return started;
}

void runUpdaterExe()
{
    // The list is empty unless a silent answer prepared it, so without one no process starts.
    const QStringList args = silentUpgradeArgumentList();
    if (args.isEmpty())
        return;
    startUpdater(args);
}

// The texts are read from the stored results right here, so these must be set before construction;
// package, deployment and version come later through setUpdateInfo, which has to run before the
// start button is used.
updateDlg::updateDlg(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("updateDlg"));
    // Without a frame there is no title bar, hence the own close button and the dragging code
    // below.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(375, 304);

    m_closeButton = new QPushButton(this);
    m_closeButton->move(350, 5);
    m_closeButton->setFixedSize(15, 15);
    m_closeButton->setObjectName(QStringLiteral("btn_closeSetuper"));
    connect(m_closeButton, SIGNAL(clicked()), this, SLOT(on_btn_closeSetuper_clicked()));

    // The server's text is shown as it is: markup in it is not formatting.
    m_versionLabel = new QLabel(this);
    m_versionLabel->setTextFormat(Qt::PlainText);
    m_versionLabel->setText(updateVersionText());
    m_versionLabel->setGeometry(10, 110, 140, 20);
    m_versionLabel->setAlignment(Qt::AlignCenter);
    m_versionLabel->setObjectName(QStringLiteral("lb_text"));

    m_pageStack = new QStackedWidget(this);
    m_pageStack->setFixedSize(355, 284);
    m_pageStack->move(10, 50);
    m_pageStack->setContentsMargins(0, 0, 0, 0);

    m_page = new QFrame(m_pageStack);
    m_page->setFixedSize(580, 310);
    m_page->setContentsMargins(0, 0, 0, 0);
    m_page->setObjectName(QStringLiteral("pageFirst"));
    m_pageStack->addWidget(m_page);
    m_pageStack->setCurrentWidget(m_page);

    m_textEdit = new QTextEdit(m_page);
    m_textEdit->setReadOnly(true);
    // Positions are relative to the page, whose stack sits at (10, 50): the text box lands at (12,
    // 150) in the dialog.
    m_textEdit->move(2, 100);
    m_textEdit->setFixedSize(345, 100);
    m_textEdit->setPlainText(updateDescription());
    m_textEdit->setObjectName(QStringLiteral("textEdit"));
    QTextDocument *document = m_textEdit->document();
    // setPlainText makes one block per line. Each gets a margin of 10 below it, starting from its
    // present format so that the other settings stay.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        format.setBottomMargin(10);
        cursor.setBlockFormat(format);
    }

    m_laterButton = new QPushButton(QStringLiteral("下次提醒"), m_page);
    m_laterButton->move(155, 210);
    m_laterButton->setObjectName(QStringLiteral("cancelButton"));
    connect(m_laterButton, SIGNAL(clicked()), this, SLOT(on_btn_closeSetuper_clicked()));

    m_startButton = new QPushButton(QStringLiteral("开始升级"), m_page);
    m_startButton->move(260, 210);
    m_startButton->setObjectName(QStringLiteral("uninstallButton"));
    connect(m_startButton, SIGNAL(clicked()), this, SLOT(ExecUpdater()));
}

void updateDlg::setUpdateInfo(const QJsonObject &updateInfo, const QString &fwversion)
{
    m_updateInfo = updateInfo;
    m_fwversion = fwversion;
}

// Serves both the close and the later button. UpdateCheck does not look at the dialog's result, so
// rejecting and accepting both end in its state 1.
void updateDlg::on_btn_closeSetuper_clicked()
{
    reject();
}

// Repeats the argument check on the stored answer, starts the updater if it passes and then closes
// the application in every case, also after a refusal or a failed start; the cause is left in the
// log.
void updateDlg::ExecUpdater()
{
    const QStringList args = updaterArguments(m_updateInfo.value(QStringLiteral("package")).toString(),
                                              m_updateInfo.value(QStringLiteral("deployment")).toString(),
                                              m_fwversion, false);
    qDebug() << applog::excerpt(m_fwversion);
    const QString program = QDir::toNativeSeparators(updaterProgramPath());
    const QString workingFolder = QDir::toNativeSeparators(appDirPrefix());
    QString failure;
    if (args.isEmpty()) {
        APP_LOG(QStringLiteral("Application Error: refused to execute %1: unfit updater argument").arg(program));
    } else {
        APP_LOG(QStringLiteral("Application Info: executing %1 %2")
                    .arg(QDir::fromNativeSeparators(program), applog::excerpt(args.join(QLatin1Char(' ')))));
        if (!startUpdater(args, &failure))
            APP_LOG(QStringLiteral("Application Error: failed to execute %1, working directory: '%2', result: %3")
                        .arg(program, workingFolder, failure));
    }

    if (updateHooks().closeApplication)
        updateHooks().closeApplication();
    else
        appQuit();
    // The quit ends the modal loop as well, but not when the application was
    // already quitting: end it here either way.
    accept();
}

void updateDlg::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(rect(), QPixmap(QStringLiteral(":/image/bg_update")));
}

// Dragging by the background: the free parts of the dialog and of its page
// move the window; buttons, label and text box behave as usual.
void updateDlg::mousePressEvent(QMouseEvent *event)
{
    // A press that a child ignores is passed up to the dialog, so childAt tells whether it began
    // on the background or on such a child.
    QWidget *child = childAt(event->pos());
    if (event->button() == Qt::LeftButton && (!child || child == m_page || child == m_pageStack)) {
        m_dragging = true;
        // Pressed at (500, 400) with the window at (400, 300), the offset is (100, 100); a move to
        // (520, 410) then puts the window at (420, 310).
        m_dragOffset = event->globalPos() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void updateDlg::mouseMoveEvent(QMouseEvent *event)
{
    // The held button is tested as well, so a missed release does not leave the window following
    // the pointer.
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPos() - m_dragOffset);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void updateDlg::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}
