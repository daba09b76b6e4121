#include "xmlfilecache.h"

#include "core/appglobals.h"
#include "mainwindow/pagerequest.h"
#include "mainwindow/xmlstringwriter.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>

#include <pugixml.hpp>

const QString XmlFileCache::profilesResource = QStringLiteral(":/file/confxml");

namespace {

QString appFolder()
{
    QString folder = appDirPrefix();
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

bool isInside(const QString &path, const QString &folder)
{
    return path.startsWith(folder + QLatin1Char('/'));
}

pugi::xml_parse_result parseXml(pugi::xml_document &doc, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return doc.load_buffer(utf8.constData(), static_cast<size_t>(utf8.size()),
                           pugi::parse_default, pugi::encoding_utf8);
}

const QString outsideText = QStringLiteral("file path is not inside the application folder");

} // namespace

QString XmlFileCache::resolveAppPath(const QString &relative)
{
    const QString folder = appFolder();
    if (folder.isEmpty() || relative.isEmpty() || relative.contains(QChar(0)))
        return QString();
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + relative);
    if (!isInside(path, folder))
        return QString();

    // Links must not lead out either: resolve the deepest part that exists.
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    if (realFolder.isEmpty())
        return QString();
    QString existing = path;
    QString rest;
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return QString();
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    const QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        return QString(); // a dangling link
    const QString full = real + rest;
    if (!isInside(full, realFolder))
        return QString();
    return path;
}

void XmlFileCache::loadCachedFile(const QString &path)
{
    QMutexLocker lock(&m_lock);
    if (m_texts.contains(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    m_texts.insert(path, QString::fromUtf8(file.readAll()));
}

bool XmlFileCache::writeText(const QString &path, const QString &text)
{
    // Written aside and renamed over, so a failed write never leaves half a file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    const QByteArray utf8 = text.toUtf8();
    if (file.write(utf8) != utf8.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

XmlFileCache::Flush XmlFileCache::flushLocked()
{
    if (m_texts.isEmpty())
        return Flush::Empty;
    QStringList failed;
    for (const QString &path : qAsConst(m_pending)) {
        if (!writeText(path, m_texts.value(path))) {
            qDebug() << "write back failed:" << path;
            failed.append(path);
        }
    }
    m_pending = failed;
    return failed.isEmpty() ? Flush::AllWritten : Flush::SomeFailed;
}

bool XmlFileCache::flushFileCache()
{
    QMutexLocker lock(&m_lock);
    return flushLocked() != Flush::SomeFailed;
}

QMap<QString, QString> XmlFileCache::fileCache() const
{
    QMutexLocker lock(&m_lock);
    return m_texts;
}

QStringList XmlFileCache::pendingPaths() const
{
    QMutexLocker lock(&m_lock);
    return m_pending;
}

bool XmlFileCache::isEmpty() const
{
    QMutexLocker lock(&m_lock);
    return m_texts.isEmpty();
}

void XmlFileCache::readFileToStr(const QVariantMap &args, const PageAnswerPtr &answer)
{
    if (!args.contains(QStringLiteral("FilePath")))
        return;
    const QString filePath = pageArgText(args, QStringLiteral("FilePath"));
    QString path;
    if (filePath.contains(QLatin1String("conf.xml"))) {
        path = profilesResource;
    } else {
        path = resolveAppPath(filePath);
        if (path.isEmpty()) {
            // The folder itself is no file to load; anything else was refused.
            const QString folder = appFolder();
            const bool namesFolder = QDir::cleanPath(folder + QLatin1Char('/') + filePath) == folder;
            answerFailure(answer, namesFolder ? QStringLiteral("queryProfile load xml file failed!") : outsideText);
            return;
        }
    }
    loadCachedFile(path);
    QString text;
    {
        QMutexLocker lock(&m_lock);
        text = m_texts.value(path);
    }

    pugi::xml_document doc;
    if (!parseXml(doc, text)) {
        answerFailure(answer, QStringLiteral("queryProfile load xml file failed!"));
        return;
    }
    const QByteArray xpath = pageArgText(args, QStringLiteral("Xpath")).toUtf8();
    xml_string_writer writer;
    try {
        const pugi::xpath_node_set nodes = doc.select_nodes(xpath.constData());
        for (const pugi::xpath_node &node : nodes)
            node.node().print(writer, "\t", pugi::format_default, pugi::encoding_utf8, 0);
    } catch (const pugi::xpath_exception &e) {
        answerFailure(answer, QStringLiteral("invalid Xpath: ") + QString::fromUtf8(e.what()));
        return;
    }
    answerSuccess(answer, QString::fromStdString(writer.result));
}

void XmlFileCache::modifyFileFromStr(const QVariantMap &args, const PageAnswerPtr &answer)
{
    const QString path = resolveAppPath(pageArgText(args, QStringLiteral("FilePath")));
    if (path.isEmpty()) {
        answerFailure(answer, outsideText);
        return;
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = parseXml(doc, pageArgText(args, QStringLiteral("ContentStr")));
    if (!parsed) {
        answerFailure(answer, QStringLiteral("ModifyFileFromStr content is not valid XML: ")
                                  + QString::fromUtf8(parsed.description()));
        return;
    }
    xml_string_writer writer;
    doc.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
    const QString text = QString::fromStdString(writer.result);

    {
        QMutexLocker lock(&m_lock);
        if (!QFileInfo::exists(path))
            writeText(path, text);
        m_texts.insert(path, text);
        if (!m_pending.contains(path))
            m_pending.append(path);
    }
    answerSuccess(answer, QStringLiteral("ModifyFileFromStr success"));
    flushFileCache();
}

void XmlFileCache::savexml(const PageAnswerPtr &answer)
{
    QMutexLocker lock(&m_lock);
    // A file that cannot be written leaves the request unanswered, as before;
    // the others are written all the same.
    if (flushLocked() == Flush::AllWritten) {
        lock.unlock();
        answerSuccess(answer, QStringLiteral("save xml success"));
    }
}

void XmlFileCache::getLocalConf(const QVariantMap &args, const PageAnswerPtr &answer)
{
    QFile file(QStringLiteral(":/drive/") + pageArgText(args, QStringLiteral("Name")));
    file.open(QIODevice::ReadOnly);
    answerSuccess(answer, QString::fromUtf8(file.readAll()));
}
