#include "engine/download.h"

#include "core/applog.h"

#include "engine/webbrowser.h"
#include "engine/webview.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QWebEngineDownloadItem>

namespace engine {

namespace {

// Asks where to save while the download runs: the engine wants a download
// accepted or refused inside its signal, and a dialog run there would stop
// every page for as long as it is open. The file goes to a private folder
// first and is moved to the chosen place once both are known.
class SaveAs : public QObject
{
public:
    SaveAs(QWebEngineDownloadItem *item, QWidget *parent, const QString &proposal) : QObject(item), m_item(item)
    {
        m_item->setDownloadDirectory(m_staging.path());
        m_item->accept();
        connect(m_item, &QWebEngineDownloadItem::finished, this, &SaveAs::settle);
        auto *dialog = new QFileDialog(parent, QString(), proposal);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &file) {
            m_target = file;
            settle();
        });
        connect(dialog, &QDialog::rejected, this, [this] {
            m_refused = true;
            settle();
        });
        m_dialog = dialog;
        dialog->open();
    }
    ~SaveAs() override
    {
        if (m_dialog)
            m_dialog->close();
    }

private:
    void settle()
    {
        if (m_refused) {
            if (m_item->state() == QWebEngineDownloadItem::DownloadInProgress)
                m_item->cancel();
        } else if (m_target.isEmpty() || m_item->state() == QWebEngineDownloadItem::DownloadInProgress) {
            return; // one of the two is still to come
        } else if (m_item->state() == QWebEngineDownloadItem::DownloadCompleted) {
            const QString staged = QDir(m_item->downloadDirectory()).filePath(m_item->downloadFileName());
            QFile::remove(m_target); // the dialog asked before it was chosen
            if (!QFile::rename(staged, m_target)) {
                // Nothing is lost: the download stays where it arrived.
                m_staging.setAutoRemove(false);
                APP_LOG(QStringLiteral("download: cannot save to %1, kept at %2").arg(applog::excerpt(m_target), applog::excerpt(staged)));
            }
        }
        deleteLater(); // and the staging folder with whatever is left in it
    }

    QWebEngineDownloadItem *m_item;
    QTemporaryDir m_staging;
    QPointer<QFileDialog> m_dialog;
    QString m_target;
    bool m_refused = false;
};

class DownloadOnce : public DownloadCallback
{
public:
    DownloadOnce(QWebEngineDownloadItem *item, QWidget *parent) : m_item(item), m_parent(parent) {}
    void Continue(const QString &path, bool showDialog) override
    {
        if (!m_item || m_done)
            return;
        m_done = true;
        if (m_item->state() != QWebEngineDownloadItem::DownloadRequested)
            return; // asked too late: the engine has refused it already
        if (showDialog) {
            new SaveAs(m_item, m_parent, path);
            return;
        }
        if (path.isEmpty()) {
            m_item->cancel();
            return;
        }
        const QFileInfo info(path);
        m_item->setDownloadDirectory(info.absolutePath());
        m_item->setDownloadFileName(info.fileName());
        m_item->accept();
    }

private:
    QPointer<QWebEngineDownloadItem> m_item;
    QPointer<QWidget> m_parent;
    bool m_done = false;
};

} // namespace

void handleDownload(QWebEngineDownloadItem *item)
{
    WebBrowser *b = browserOfPage(item->page());
    if (!b || b->closed || !b->client)
        return; // not accepted: the download is cancelled
    b->client->OnBeforeDownload(b->ref(), item->downloadFileName(), std::make_shared<DownloadOnce>(item, b->view));
}

} // namespace engine
