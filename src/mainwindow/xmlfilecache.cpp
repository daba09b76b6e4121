#include "xmlfilecache.h"

#include "core/appglobals.h"
#include "core/applog.h"
#include "core/clientfiles.h"
#include "core/filenames.h"
#include "mainwindow/pagerequest.h"
#include "mainwindow/xmlstringwriter.h"
#include "mainwindow/xpathevaluator.h"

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

// The document is parsed in utf8 itself, which must outlive it: a page's
// text may be megabytes, and each copy of it counts.
pugi::xml_parse_result parseXmlInPlace(pugi::xml_document &doc, QByteArray &utf8)
{
    return doc.load_buffer_inplace(utf8.data(), static_cast<size_t>(utf8.size()), pugi::parse_default,
                                   pugi::encoding_utf8);
}

const QString loadFailedText = QStringLiteral("queryProfile load xml file failed!");
const QString outsideText = QStringLiteral("file path is not inside the application folder");
const QString tooLongText = QStringLiteral("file path is too long");
const QString nameTooLongText = QStringLiteral("file name is too long");
const QString unnamableText = QStringLiteral("file path holds a name the file system cannot take");
const QString ownFileText = QStringLiteral("file path names one of the client's own files");
const QString tooDeepText = QStringLiteral("xml is nested too deeply");
const QString tooLargeText = QStringLiteral("xml text is too large");

// Held texts let go of are remembered by path, so that the device writes
// still find them on disk; beyond this many, the oldest are forgotten.
constexpr int kMaxDropped = 4096;

// The answer a finished XPath query gives the page.
void answerQuery(const PageAnswerPtr &answer, const XPathEvaluator::Result &r)
{
    switch (r.failure) {
    case XPathEvaluator::Failure::TimedOut:
        answerFailure(answer, QStringLiteral("Xpath query took too long"));
        return;
    case XPathEvaluator::Failure::Busy:
        answerFailure(answer, QStringLiteral("too many Xpath queries are waiting"));
        return;
    case XPathEvaluator::Failure::WorkerFailed:
        answerFailure(answer, QStringLiteral("Xpath query failed"));
        return;
    case XPathEvaluator::Failure::None:
        break;
    }
    switch (r.outcome) {
    case xmlquery::Outcome::Printed:
        answerSuccess(answer, r.text);
        return;
    case xmlquery::Outcome::NotXml:
        answerFailure(answer, loadFailedText);
        return;
    case xmlquery::Outcome::TooDeep:
        answerFailure(answer, tooDeepText);
        return;
    case xmlquery::Outcome::BadXpath:
        answerFailure(answer, QStringLiteral("invalid Xpath: ") + r.text);
        return;
    case xmlquery::Outcome::TooLarge:
        answerFailure(answer, tooLargeText);
        return;
    case xmlquery::Outcome::OutOfMemory:
        answerFailure(answer, QStringLiteral("Xpath query needs too much memory"));
        return;
    }
    answerFailure(answer, QStringLiteral("Xpath query failed"));
}

// Written aside and renamed over, so a failed write never leaves half a
// file; on failure, error says why.
bool writeBytes(const QString &path, const QByteArray &utf8, QString *error)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        *error = QStringLiteral("a folder has that name");
        return false;
    }
    if (!QFileInfo(info.path()).isDir()) {
        *error = QStringLiteral("its folder does not exist");
        return false;
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (file.write(utf8) == utf8.size() && file.commit())
            return true;
        file.cancelWriting();
    }
    *error = file.errorString();
    return false;
}

bool writeText(const QString &path, const QString &text, QString *error)
{
    return writeBytes(path, text.toUtf8(), error);
}

} // namespace

XmlFileCache::XmlFileCache() = default;
XmlFileCache::~XmlFileCache() = default;

QString XmlFileCache::resolveAppPath(const QString &relative, QString *refusal)
{
    QString unused;
    QString &why = refusal ? *refusal : unused;
    why = outsideText;
    const QString folder = appFolder();
    // No file can have a longer path: such a text is refused before any work.
    if (relative.size() > maxPathLength) {
        why = tooLongText;
        return QString();
    }
    if (folder.isEmpty() || relative.isEmpty())
        return QString();
    // What the system would get, not the text: a lone surrogate is dropped on
    // the way ("..\uD800" at the end would be ".."), a NUL ends the name.
    if (!reachesTheSystemWhole(relative)) {
        why = unnamableText;
        return QString();
    }
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + relative);
    if (!isInside(path, folder))
        return QString();
    if (path.size() > maxPathLength) {
        why = tooLongText;
        return QString();
    }
    for (int start = folder.size() + 1; start <= path.size();) {
        int end = path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = path.size();
        if (end - start > maxNameLength) {
            why = nameTooLongText;
            return QString();
        }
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
    why.clear();
    return path;
}

QString XmlFileCache::resolveInsideAppFolder(const QString &path, QString *refusal)
{
    QString unused;
    QString &why = refusal ? *refusal : unused;
    // Cleaning first would take "x\0/../" away as text, NUL and all.
    if (!reachesTheSystemWhole(path)) {
        why = unnamableText;
        return QString();
    }
    QString relative = path;
    if (QDir::isAbsolutePath(path)) {
        const QString folder = appFolder();
        const QString clean = QDir::cleanPath(path);
        if (folder.isEmpty() || !isInside(clean, folder)) {
            why = outsideText;
            return QString();
        }
        relative = clean.mid(folder.size() + 1);
    }
    return resolveAppPath(relative, refusal);
}

qint64 XmlFileCache::cost(const QString &path, const QString &text)
{
    // The text and its path as held, and the bookkeeping around them.
    return (qint64(path.size()) + text.size()) * qint64(sizeof(QChar)) + 64;
}

bool XmlFileCache::holdLocked(const QString &path, const QString &text, bool pending)
{
    const auto old = m_held.constFind(path);
    const qint64 oldCost = old == m_held.constEnd() ? 0 : cost(path, old->text);
    const bool wasPending = old != m_held.constEnd() && old->pending;
    const qint64 newCost = cost(path, text);
    m_heldBytes -= oldCost;
    if (wasPending)
        m_pendingBytes -= oldCost;
    // Texts not on disk cannot be let go of: they may take the bound, no more.
    if (pending && m_pendingBytes + newCost > maxHeldBytes) {
        m_held.remove(path);
        m_pending.removeAll(path);
        APP_LOG(QStringLiteral("Application Error: no room to keep the unwritten text of '%1'").arg(applog::excerpt(path)));
        return false;
    }
    m_held.insert(path, Held{text, ++m_uses, pending});
    m_heldBytes += newCost;
    if (pending) {
        m_pendingBytes += newCost;
        if (!m_pending.contains(path))
            m_pending.append(path);
    } else {
        m_pending.removeAll(path);
    }
    m_dropped.removeAll(path);
    trimLocked();
    return true;
}

void XmlFileCache::trimLocked()
{
    while (m_heldBytes > maxHeldBytes) {
        auto oldest = m_held.end();
        for (auto it = m_held.begin(); it != m_held.end(); ++it)
            if (!it->pending && (oldest == m_held.end() || it->lastUse < oldest->lastUse))
                oldest = it;
        if (oldest == m_held.end())
            return;
        m_heldBytes -= cost(oldest.key(), oldest->text);
        m_dropped.append(oldest.key());
        if (m_dropped.size() > kMaxDropped)
            m_dropped.removeFirst();
        m_held.erase(oldest);
    }
}

void XmlFileCache::loadCachedFile(const QString &path)
{
    QMutexLocker lock(&m_lock);
    auto it = m_held.find(path);
    if (it != m_held.end()) {
        it->lastUse = ++m_uses;
        return;
    }
    QFile file(path);
    if (file.size() > qint64(maxXmlText) || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QByteArray bytes = file.read(qint64(maxXmlText) + 1);
    if (bytes.size() > qint64(maxXmlText))
        return; // grew while it was read
    holdLocked(path, QString::fromUtf8(bytes), false);
}

XmlFileCache::Flush XmlFileCache::flushLocked()
{
    if (m_held.isEmpty() && m_dropped.isEmpty())
        return Flush::Empty;
    const QStringList pending = m_pending;
    for (const QString &path : pending) {
        QString error;
        const QString text = m_held.value(path).text;
        if (writeText(path, text, &error))
            holdLocked(path, text, false);
        else
            qDebug() << "write back failed:" << applog::excerpt(path) << error;
    }
    return m_pending.isEmpty() ? Flush::AllWritten : Flush::SomeFailed;
}

bool XmlFileCache::flushFileCache()
{
    QMutexLocker lock(&m_lock);
    return flushLocked() != Flush::SomeFailed;
}

QMap<QString, QString> XmlFileCache::heldTexts() const
{
    QMutexLocker lock(&m_lock);
    QMap<QString, QString> out;
    for (auto it = m_held.constBegin(); it != m_held.constEnd(); ++it)
        out.insert(it.key(), it->text);
    return out;
}

QMap<QString, QString> XmlFileCache::fileCache() const
{
    QMap<QString, QString> out = heldTexts();
    QStringList dropped;
    {
        QMutexLocker lock(&m_lock);
        dropped = m_dropped;
    }
    // Read again newest first; what the bound does not reach stays unread.
    qint64 budget = maxHeldBytes;
    for (auto it = dropped.crbegin(); it != dropped.crend(); ++it) {
        QFile file(*it);
        const qint64 needed = cost(*it, QString()) + file.size() * qint64(sizeof(QChar));
        if (out.contains(*it) || needed > budget || !file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        const QString text = QString::fromUtf8(file.read(qint64(maxXmlText)));
        budget -= cost(*it, text);
        out.insert(*it, text);
    }
    return out;
}

QStringList XmlFileCache::pendingPaths() const
{
    QMutexLocker lock(&m_lock);
    return m_pending;
}

bool XmlFileCache::isEmpty() const
{
    QMutexLocker lock(&m_lock);
    return m_held.isEmpty() && m_dropped.isEmpty();
}

qint64 XmlFileCache::heldBytes() const
{
    QMutexLocker lock(&m_lock);
    return m_heldBytes;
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
        QString refusal;
        path = resolveAppPath(filePath, &refusal);
        if (path.isEmpty()) {
            // The folder itself is no file to load; anything else was refused.
            const QString folder = appFolder();
            const bool namesFolder = QDir::cleanPath(folder + QLatin1Char('/') + filePath) == folder;
            answerFailure(answer, namesFolder ? loadFailedText : refusal);
            return;
        }
    }
    loadCachedFile(path);
    QString text;
    bool held = false;
    {
        QMutexLocker lock(&m_lock);
        const auto it = m_held.constFind(path);
        held = it != m_held.constEnd();
        if (held)
            text = it->text;
    }
    if (!held && QFileInfo(path).size() > qint64(maxXmlText)) {
        answerFailure(answer, tooLargeText);
        return;
    }
    if (text.isEmpty()) {
        answerFailure(answer, loadFailedText);
        return;
    }
    // The query itself runs in the XPath worker, within its time limit.
    if (!m_evaluator)
        m_evaluator = std::make_unique<XPathEvaluator>();
    m_evaluator->evaluate(text, pageArgText(args, QStringLiteral("Xpath")).toUtf8(),
                          [answer](const XPathEvaluator::Result &r) { answerQuery(answer, r); });
}

void XmlFileCache::modifyFileFromStr(const QVariantMap &args, const PageAnswerPtr &answer)
{
    const QString filePath = pageArgText(args, QStringLiteral("FilePath"));
    QString refusal;
    const QString path = resolveAppPath(filePath, &refusal);
    if (path.isEmpty()) {
        answerFailure(answer, refusal);
        return;
    }
    if (isClientOwnFile(path)) {
        APP_LOG(QStringLiteral("Application Error: a page tried to write the client's own file '%1'").arg(applog::excerpt(path)));
        answerFailure(answer, ownFileText);
        return;
    }
    QByteArray content = pageArgText(args, QStringLiteral("ContentStr")).toUtf8();
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = parseXmlInPlace(doc, content);
    if (!parsed) {
        answerFailure(answer, QStringLiteral("ModifyFileFromStr content is not valid XML: ")
                                  + QString::fromUtf8(parsed.description()));
        return;
    }
    if (xmlquery::deeperThan(doc, maxXmlDepth)) {
        answerFailure(answer, tooDeepText);
        return;
    }
    xml_string_writer writer;
    writer.limit = maxXmlText;
    doc.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
    if (writer.overflow) {
        answerFailure(answer, tooLargeText);
        return;
    }
    const QByteArray bytes = QByteArray::fromRawData(writer.result.data(), int(writer.result.size()));
    const QString text = QString::fromUtf8(bytes.constData(), bytes.size());

    QString error;
    bool written = false;
    {
        // This file is written back now, so the page learns whether it
        // reached the disk. The text is what the device writes use either
        // way; one that could not be written stays pending, and the later
        // write-backs try it again.
        QMutexLocker lock(&m_lock);
        written = writeBytes(path, bytes, &error);
        holdLocked(path, text, !written);
    }
    if (written) {
        answerSuccess(answer, QStringLiteral("ModifyFileFromStr success"));
    } else {
        qDebug() << "write back failed:" << applog::excerpt(path) << error;
        answerFailure(answer, QStringLiteral("ModifyFileFromStr failed: ") + error);
    }
    flushFileCache();
}

void XmlFileCache::savexml(const PageAnswerPtr &answer)
{
    QMutexLocker lock(&m_lock);
    // A file that still cannot be written leaves the request unanswered; the
    // others are written all the same.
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
