#pragma once
// The pages' XML files (profiles, configurations) held as text, keyed by path,
// with the paths whose text could not be written yet. The device layer finds
// a device's configuration in a copy of these texts.
//
// The texts held are bounded: past the bound the least recently used texts
// that are on disk are let go of, and read from disk again when needed.
#include "mainwindow/pageanswer.h"
#include "mainwindow/xmlquery.h"

#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class XPathEvaluator;

class XmlFileCache
{
public:
    // The built-in profiles stand in for any page file named like "conf.xml".
    static const QString profilesResource;

    // Bounds on what a page's file may cost: its path, the nesting of its
    // XML and the size of its text and of what is printed from it.
    static constexpr int maxPathLength = 4096;
    static constexpr int maxNameLength = 255;
    static constexpr int maxXmlDepth = xmlquery::maxDepth;
    static constexpr size_t maxXmlText = xmlquery::maxText;
    // What the held texts may take, in bytes as held (UTF-16, with their paths).
    static constexpr qint64 maxHeldBytes = 64 * 1024 * 1024;

    XmlFileCache();
    ~XmlFileCache();

    // Reads the file into the cache unless its path is held already; a file
    // that does not open, or is larger than a page's file may be, is not.
    void loadCachedFile(const QString &path);

    // Writes every pending file back. A file that cannot be written stays
    // pending and does not keep the others from being written. True when
    // nothing is left pending.
    bool flushFileCache();

    // Every page file the cache knows, path to text: those it holds, and
    // those it let go of, read from disk again (as far as the bound reaches).
    QMap<QString, QString> fileCache() const;
    // The texts held now.
    QMap<QString, QString> heldTexts() const;
    QStringList pendingPaths() const;
    bool isEmpty() const;
    qint64 heldBytes() const;

    // Page commands; answers go through the handle. ReadFileToStr answers
    // once its query has run, later.
    void readFileToStr(const QVariantMap &args, const PageAnswerPtr &answer);
    void modifyFileFromStr(const QVariantMap &args, const PageAnswerPtr &answer);
    void savexml(const PageAnswerPtr &answer);
    static void getLocalConf(const QVariantMap &args, const PageAnswerPtr &answer);

    // The path a page names, taken below the application folder. Empty when it
    // would lead outside it (through "..", or a link), names the folder itself
    // or is longer than a path or a name can be; refusal then tells which.
    static QString resolveAppPath(const QString &relative, QString *refusal = nullptr);
    // The same for a path that may also be absolute (within the folder).
    static QString resolveInsideAppFolder(const QString &path, QString *refusal = nullptr);

private:
    struct Held
    {
        QString text;
        quint64 lastUse = 0;
        bool pending = false;
    };
    enum class Flush { Empty, AllWritten, SomeFailed };
    Flush flushLocked();
    // Holds text for path as the most recent; lets go of older texts that
    // are on disk until the bound is kept. False when a pending text would
    // not fit: it is then not held at all.
    bool holdLocked(const QString &path, const QString &text, bool pending);
    void trimLocked();
    static qint64 cost(const QString &path, const QString &text);

    mutable QMutex m_lock;            // the write-back may come from the browser side
    QMap<QString, Held> m_held;       // path -> text
    QStringList m_pending;            // first-failed order, each path once
    QStringList m_dropped;            // let go of, oldest first; each path once
    qint64 m_heldBytes = 0;
    qint64 m_pendingBytes = 0;
    quint64 m_uses = 0;
    std::unique_ptr<XPathEvaluator> m_evaluator; // GUI thread only
};
