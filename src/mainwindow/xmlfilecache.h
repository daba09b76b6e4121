#pragma once
// The pages' XML files (profiles, configurations) held as text, keyed by path,
// with the paths changed since the last write-back. The device layer finds a
// device's configuration in a copy of these texts.
#include "mainwindow/pageanswer.h"

#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class XmlFileCache
{
public:
    // The built-in profiles stand in for any page file named like "conf.xml".
    static const QString profilesResource;

    // Bounds on what a page's file may cost: its path, the nesting of its
    // XML and the size of what is printed from it (indentation grows with
    // the depth of every line).
    static constexpr int maxPathLength = 4096;
    static constexpr int maxNameLength = 255;
    static constexpr int maxXmlDepth = 256;
    static constexpr size_t maxXmlText = 16 * 1024 * 1024;

    // Reads the file into the cache unless its path is cached already; a file
    // that does not open is not cached.
    void loadCachedFile(const QString &path);

    // Writes every pending file back. A file that cannot be written stays
    // pending and does not keep the others from being written. True when
    // nothing is left pending.
    bool flushFileCache();

    QMap<QString, QString> fileCache() const;
    QStringList pendingPaths() const;
    bool isEmpty() const;

    // Page commands; answers go through the handle.
    void readFileToStr(const QVariantMap &args, const PageAnswerPtr &answer);
    void modifyFileFromStr(const QVariantMap &args, const PageAnswerPtr &answer);
    void savexml(const PageAnswerPtr &answer);
    static void getLocalConf(const QVariantMap &args, const PageAnswerPtr &answer);

    // The path a page names, taken below the application folder. Empty when it
    // would lead outside it (through "..", or a link), names the folder itself
    // or is longer than a path or a name can be.
    static QString resolveAppPath(const QString &relative);

private:
    enum class Flush { Empty, AllWritten, SomeFailed };
    Flush flushLocked();
    static bool writeText(const QString &path, const QString &text);

    mutable QMutex m_lock;               // the write-back may come from the browser side
    QMap<QString, QString> m_texts;      // path -> whole text
    QStringList m_pending;               // first-changed order, each path once
};
