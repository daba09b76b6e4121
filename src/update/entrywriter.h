#pragma once
// Writes files below one folder, never through a link: every folder level is
// opened without following links and an existing file must be a plain file.
// A link planted inside the folder therefore cannot send a write elsewhere.
// Each file is written unnamed in its folder, named and renamed into place
// once whole: a failed write leaves the file it would replace intact,
// and a second name (hard link) of that file is never written through.
// Temporaries that a killed unpack left in a folder are removed the first
// time this writer uses that folder.
#include <QByteArray>
#include <QSet>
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

    // Starts the file at segments (folders, then the file name) below the
    // root, creating missing folders one level at a time. Link when a level
    // or the file is a link or not a plain file; Failed for a segment that is
    // no plain name (isPlainName).
    Result open(const QStringList &segments);
    // Appends to the file started last; false on a write error.
    bool write(const char *data, qint64 size);
    // Puts it in place; false when it could not be written whole.
    bool close();
    // Drops the file started last; what it would replace stays.
    void discard();

    // What failed last, with the system's reason ("write: No space left on
    // device"); empty when nothing failed.
    QString error() const { return m_error; }

    // An unnamed file in the root for scratch data; -1 when none can be made
    // (error() says why). It disappears when closed.
    int createScratch();

private:
    int folderFor(const QStringList &segments, Result *result);
    void sweep(int folder, const QStringList &segments);
    void fail(const char *step);

    int m_root = -1;
    // The file being written: its descriptor, the folder it goes in, its
    // temporary name (empty while it has none) and its final name.
    int m_file = -1;
    int m_fileFolder = -1;
    QByteArray m_tempName;
    QByteArray m_name;
    // The folder of the last entry stays open: entries of one folder follow
    // each other in packages.
    QStringList m_folderPath;
    int m_folder = -1;
    QSet<QString> m_swept; // folders (segments joined) cleared of stale temporaries
    QString m_error;
};
