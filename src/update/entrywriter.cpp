#include "update/entrywriter.h"

#include "update/fdio.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openFolderAt(int dir, const QByteArray &name)
{
    return ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isLinkAt(int dir, const QByteArray &name)
{
    struct stat st;
    return ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Neither a plain file nor a folder: a link, a pipe, a device or a socket.
bool isSpecialAt(int dir, const QByteArray &name)
{
    struct stat st;
    return ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)
        && !S_ISDIR(st.st_mode);
}

} // namespace

EntryWriter::EntryWriter(const QString &root)
    : m_root(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

EntryWriter::~EntryWriter()
{
    if (m_file >= 0)
        ::close(m_file);
    if (m_folder >= 0 && m_folder != m_root)
        ::close(m_folder);
    if (m_root >= 0)
        ::close(m_root);
}

int EntryWriter::folderFor(const QStringList &segments, Result *result)
{
    if (segments.isEmpty())
        return m_root;
    if (m_folder >= 0 && m_folderPath == segments)
        return m_folder;
    int current = m_root;
    for (const QString &segment : segments) {
        const QByteArray name = QFile::encodeName(segment);
        int next = openFolderAt(current, name);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(current, name.constData(), 0777) != 0 && errno != EEXIST)
                next = -1;
            else
                next = openFolderAt(current, name);
        }
        if (next < 0)
            *result = errno == ELOOP || isLinkAt(current, name) ? Result::Link : Result::Failed;
        if (current != m_root)
            ::close(current);
        if (next < 0)
            return -1;
        current = next;
    }
    if (m_folder >= 0 && m_folder != m_root)
        ::close(m_folder);
    m_folder = current;
    m_folderPath = segments;
    return current;
}

EntryWriter::Result EntryWriter::open(const QStringList &segments)
{
    if (m_file >= 0) {
        ::close(m_file);
        m_file = -1;
    }
    if (m_root < 0 || segments.isEmpty())
        return Result::Failed;
    Result result = Result::Failed;
    const int folder = folderFor(segments.mid(0, segments.size() - 1), &result);
    if (folder < 0)
        return result;
    const QByteArray name = QFile::encodeName(segments.last());
    // Non-blocking so that a planted pipe cannot hold the reader up.
    const int fd = ::openat(folder, name.constData(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == ELOOP || isSpecialAt(folder, name) ? Result::Link : Result::Failed;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Result::Link;
    }
    m_file = fd;
    return Result::Ok;
}

bool EntryWriter::write(const char *data, qint64 size)
{
    return writeAll(m_file, data, size);
}

bool EntryWriter::close()
{
    if (m_file < 0)
        return false;
    const int rc = ::close(m_file);
    m_file = -1;
    return rc == 0;
}

int EntryWriter::createScratch() const
{
    if (m_root < 0)
        return -1;
    int fd = ::openat(m_root, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // File systems without unnamed files: a fresh name, removed at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        const QByteArray name = ".unpack-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        fd = ::openat(m_root, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::unlinkat(m_root, name.constData(), 0);
        else if (errno != EEXIST)
            break;
    }
    return fd;
}
