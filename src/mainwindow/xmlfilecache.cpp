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
const QString tooLongText = QStringLiteral("file path is too long");
const QString tooDeepText = QStringLiteral("xml is nested too deeply");
const QString tooLargeText = QStringLiteral("xml text is too large");

// True when an element lies deeper than the limit below the document.
bool deeperThan(pugi::xml_document &doc, int limit)
{
    struct Walker : pugi::xml_tree_walker
    {
        int limit = 0;
        bool deep = false;
        bool for_each(pugi::xml_node &) override
        {
            // depth() is 0 for the document's own children.
            if (depth() >= limit) {
                deep = true;
                return false;
            }
            return true;
        }
    } walker;
    walker.limit = limit;
    doc.traverse(walker);
    return walker.deep;
}

// The reason a parsed document may not be used, or an empty text.
QString unfitDocument(pugi::xml_document &doc)
{
    return deeperThan(doc, XmlFileCache::maxXmlDepth) ? tooDeepText : QString();
}

} // namespace

QString XmlFileCache::resolveAppPath(const QString &relative)
{
    const QString folder = appFolder();
    // No file can have a longer path: such a text is refused before any work.
    if (folder.isEmpty() || relative.isEmpty() || relative.size() > maxPathLength || relative.contains(QChar(0)))
        return QString();
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + relative);
    if (!isInside(path, folder) || path.size() > maxPathLength)
        return QString();
    for (int start = folder.size() + 1; start <= path.size();) {
        int end = path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = path.size();
        if (end - start > maxNameLength)
            return QString();
        start = end + 1;
    }

    // Links must not lead out either: from the folder down, find the deepest
    // part that exists (nothing below a missing part exists) and resolve it.
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    if (realFolder.isEmpty())
        return QString();
    int existingEnd = folder.size();
    while (existingEnd < path.size()) {
        int next = path.indexOf(QLatin1Char('/'), existingEnd + 1);
        if (next < 0)
            next = path.size();
        const QFileInfo part(path.left(next));
        if (!part.exists() && !part.isSymLink())
            break;
        existingEnd = next;
    }
    const QString real = QFileInfo(path.left(existingEnd)).canonicalFilePath();
    if (real.isEmpty())
        return QString(); // a dangling link
    if (real != realFolder && !isInside(real, realFolder))
        return QString();
    // What exists is the folder itself only when something below it is missing.
    if (real == realFolder && existingEnd == path.size())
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
    if (filePath.size() > maxPathLength) {
        answerFailure(answer, tooLongText);
        return;
    }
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
    const QString unfit = unfitDocument(doc);
    if (!unfit.isEmpty()) {
        answerFailure(answer, unfit);
        return;
    }
    const QByteArray xpath = pageArgText(args, QStringLiteral("Xpath")).toUtf8();
    xml_string_writer writer;
    writer.limit = maxXmlText;
    try {
        const pugi::xpath_node_set nodes = doc.select_nodes(xpath.constData());
        for (const pugi::xpath_node &node : nodes)
            node.node().print(writer, "\t", pugi::format_default, pugi::encoding_utf8, 0);
    } catch (const pugi::xpath_exception &e) {
        answerFailure(answer, QStringLiteral("invalid Xpath: ") + QString::fromUtf8(e.what()));
        return;
    }
    if (writer.overflow) {
        answerFailure(answer, tooLargeText);
        return;
    }
    answerSuccess(answer, QString::fromStdString(writer.result));
}

void XmlFileCache::modifyFileFromStr(const QVariantMap &args, const PageAnswerPtr &answer)
{
    const QString filePath = pageArgText(args, QStringLiteral("FilePath"));
    if (filePath.size() > maxPathLength) {
        answerFailure(answer, tooLongText);
        return;
    }
    const QString path = resolveAppPath(filePath);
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
    const QString unfit = unfitDocument(doc);
    if (!unfit.isEmpty()) {
        answerFailure(answer, unfit);
        return;
    }
    xml_string_writer writer;
    writer.limit = maxXmlText;
    doc.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
    if (writer.overflow) {
        answerFailure(answer, tooLargeText);
        return;
    }
    const QString text = QString::fromStdString(writer.result);

    bool written = false;
    {
        // This file is written back now, so the page learns whether it
        // reached the disk. The text is what the device writes use either
        // way; a file that cannot be written is not left pending to hold up
        // every later write-back.
        QMutexLocker lock(&m_lock);
        written = writeText(path, text);
        m_texts.insert(path, text);
        m_pending.removeAll(path);
    }
    if (written) {
        answerSuccess(answer, QStringLiteral("ModifyFileFromStr success"));
    } else {
        qDebug() << "write back failed:" << path;
        answerFailure(answer, QStringLiteral("ModifyFileFromStr failed: the file could not be written"));
    }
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
