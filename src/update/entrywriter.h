#pragma once
// Writes files below one folder, never through a link: every folder level is
// opened without following links and the file itself must be a plain file.
// A link planted inside the folder therefore cannot send a write elsewhere.
#include <QByteArray>
#include <QString>
#include <QStringList>

class EntryWriter
{
public:
    enum class Result { Ok, Link, Failed };

    // root is opened as it is (links in it are the caller's business).
    explicit EntryWriter(const QString &root);
    ~EntryWriter();
    EntryWriter(const EntryWriter &) = delete;
    EntryWriter &operator=(const EntryWriter &) = delete;

    bool isOpen() const { return m_root >= 0; }

    // Opens segments (folders, then the file name) for writing below the
    // root, creating missing folders one level at a time; the file is
    // truncated. Link when a level or the file is a link or not a plain file.
    Result open(const QStringList &segments);
    // Appends to the file opened last; false on a write error.
    bool write(const char *data, qint64 size);
    // Closes it; false when the data did not reach the file.
    bool close();

    // An unnamed file in the root for scratch data; -1 when none can be made.
    // It disappears when closed.
    int createScratch() const;

private:
    int folderFor(const QStringList &segments, Result *result);

    int m_root = -1;
    int m_file = -1;
    // The folder of the last entry stays open: entries of one folder follow
    // each other in packages.
    QStringList m_folderPath;
    int m_folder = -1;
};
