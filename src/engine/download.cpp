#include "engine/download.h"

#include "engine/webbrowser.h"
#include "engine/webview.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QWebEngineDownloadItem>

namespace engine {

namespace {

class DownloadOnce : public DownloadCallback
{
public:
    DownloadOnce(QWebEngineDownloadItem *item, QWidget *parent) : m_item(item), m_parent(parent) {}
    void Continue(const QString &path, bool showDialog) override
    {
        if (!m_item || m_done)
            return;
        m_done = true;
        QString target = path;
        if (showDialog)
            target = QFileDialog::getSaveFileName(m_parent, QString(), path);
        if (target.isEmpty() || !m_item) {
            if (m_item)
                m_item->cancel();
            return;
        }
        const QFileInfo info(target);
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
