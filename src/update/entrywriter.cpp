#include "update/entrywriter.h"

#include "core/filenames.h"
#include "core/folderentries.h"
#include "update/fdio.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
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

// Temporaries are named ".unpack-<pid>-<random>": a process killed before it
// renamed one leaves it behind, and the next unpack into that folder knows
// it for stale once that process is gone.
const QByteArray kTempPrefix = ".unpack-";

QByteArray uniqueTempName()
{
    return kTempPrefix + QByteArray::number(qint64(::getpid())) + '-'
        + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

// True when name is a temporary of a process that no longer runs.
bool isStaleTemp(const char *name)
{
    const QByteArray text(name);
    if (!text.startsWith(kTempPrefix))
        return false;
    const int dash = text.indexOf('-', kTempPrefix.size());
    bool ok = false;
    const qint64 pid = text.mid(kTempPrefix.size(), dash - kTempPrefix.size()).toLongLong(&ok);
    if (dash < 0 || !ok || pid <= 0 || pid > INT_MAX || pid == ::getpid())
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Removes the temporaries that killed unpacks left in dir; those of a
// process that still runs (another unpack into the same folder) stay.
void removeStaleTemps(int dir)
{
    forEachFolderEntry(dir, [dir](const char *name) {
        struct stat st;
        if (isStaleTemp(name) && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dir, name, 0);
    });
}

// A hidden name in dir, made here and now: a file of its own
// that nobody else can have opened. -1 when none can be made.
int createUniqueAt(int dir, int flags, mode_t mode, QByteArray *name)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        *name = uniqueTempName();
        const int fd = ::openat(dir, name->constData(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// A hidden name in dir for the unnamed file fd. false when none can be given.
bool nameUniqueAt(int fd, int dir, QByteArray *name)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        *name = uniqueTempName();
        if (::linkat(AT_FDCWD, self.constData(), dir, name->constData(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    name->clear();
    return false;
}

// Unnamed files can only be named through /proc.
bool canNameUnnamedFiles()
{
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

} // namespace

EntryWriter::EntryWriter(const QString &root)
    : m_root(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (m_root < 0)
        fail("open");
}

EntryWriter::~EntryWriter()
{
    discard();
    if (m_folder >= 0 && m_folder != m_root)
        ::close(m_folder);
    if (m_root >= 0)
        ::close(m_root);
}

void EntryWriter::fail(const char *step)
{
    m_error = QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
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
        if (next < 0) {
            fail("mkdir");
            *result = errno == ELOOP || isLinkAt(current, name) ? Result::Link : Result::Failed;
        }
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

void EntryWriter::sweep(int folder, const QStringList &segments)
{
    const QString key = segments.join(QLatin1Char('/'));
    if (m_swept.contains(key))
        return;
    m_swept.insert(key);
    removeStaleTemps(folder);
}

EntryWriter::Result EntryWriter::open(const QStringList &segments)
{
    discard();
    m_error.clear();
    if (m_root < 0 || segments.isEmpty())
        return Result::Failed;
    // Each name goes to the system as it stands, or not at all.
    for (const QString &segment : segments) {
        if (!isPlainName(segment)) {
            m_error = QStringLiteral("name: not a plain file name");
            return Result::Failed;
        }
    }
    Result result = Result::Failed;
    const QStringList folderSegments = segments.mid(0, segments.size() - 1);
    const int folder = folderFor(folderSegments, &result);
    if (folder < 0)
        return result;
    sweep(folder, folderSegments);
    const QByteArray name = QFile::encodeName(segments.last());
    // What stands there now: a link, a pipe or a device is refused; a plain
    // file is replaced and lends its permissions to what replaces it.
    struct stat st;
    mode_t keepMode = 0;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            fail("open");
            return Result::Failed;
        }
        if (!S_ISREG(st.st_mode))
            return Result::Link;
        keepMode = st.st_mode & 0777;
    } else if (errno != ENOENT) {
        fail("stat");
        return Result::Failed;
    }
    // Unnamed until whole, so that a process killed while writing leaves
    // nothing behind; a named temporary where the file system has none.
    m_tempName.clear();
    int fd = canNameUnnamedFiles() ? ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666) : -1;
    if (fd < 0)
        fd = createUniqueAt(folder, O_WRONLY, 0666, &m_tempName);
    if (fd < 0) {
        fail("create");
        return Result::Failed;
    }
    m_file = fd;
    m_fileFolder = folder;
    m_name = name;
    if (keepMode && ::fchmod(fd, keepMode) != 0) {
        fail("chmod");
        discard();
        return Result::Failed;
    }
    return Result::Ok;
}

bool EntryWriter::write(const char *data, qint64 size)
{
    if (m_file < 0)
        return false;
    if (writeAll(m_file, data, size))
        return true;
    fail("write");
    return false;
}

bool EntryWriter::close()
{
    if (m_file < 0)
        return false;
    if (m_tempName.isEmpty() && !nameUniqueAt(m_file, m_fileFolder, &m_tempName)) {
        fail("link");
        ::close(m_file);
        m_file = -1;
        return false;
    }
    const int rc = ::close(m_file);
    m_file = -1;
    if (rc != 0) {
        fail("write");
        ::unlinkat(m_fileFolder, m_tempName.constData(), 0);
        return false;
    }
    if (::renameat(m_fileFolder, m_tempName.constData(), m_fileFolder, m_name.constData()) != 0) {
        fail("rename");
        ::unlinkat(m_fileFolder, m_tempName.constData(), 0);
        return false;
    }
    return true;
}

void EntryWriter::discard()
{
    if (m_file < 0)
        return;
    ::close(m_file);
    m_file = -1;
    if (!m_tempName.isEmpty())
        ::unlinkat(m_fileFolder, m_tempName.constData(), 0);
}

int EntryWriter::createScratch()
{
    if (m_root < 0)
        return -1;
    sweep(m_root, QStringList());
    int fd = ::openat(m_root, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // File systems without unnamed files: a fresh name, removed at once.
    QByteArray name;
    fd = createUniqueAt(m_root, O_RDWR, 0600, &name);
    if (fd >= 0)
        ::unlinkat(m_root, name.constData(), 0);
    else
        fail("create");
    return fd;
}
