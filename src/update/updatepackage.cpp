#include "update/updatepackage.h"

#include "core/applog.h"
#include "core/clientfiles.h"
#include "core/filenames.h"
#include "update/entrywriter.h"
#include "update/fdio.h"
#include "update/payloaddecoder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDigestOffset = 128;
constexpr int kPropsOffset = 148;
constexpr int kSizeOffset = 153;
constexpr int kDataOffset = 157;

// LZMA cannot expand a byte of input into more than about 7100 bytes of
// output (a longest repeat match with every probability saturated still
// costs about 0.3 bits), so a header claiming more is a lie.
constexpr qint64 kMaxExpansion = 8192;

// No path on this system is longer; a name that is cannot be written anyway.
constexpr quint32 kMaxNameBytes = 8192;

constexpr qint64 kBufferSize = 1 << 20;

// No package the client gets holds more entries; each costs a file, and
// millions of them would keep the reader busy for minutes.
constexpr quint32 kMaxEntries = 200000;

enum class Reader { Startup, Download };

// A quit asks the thread that unpacks to stop; the readers look at every
// entry and every buffer.
bool interrupted()
{
    const QThread *thread = QThread::currentThread();
    return thread && thread->isInterruptionRequested();
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

quint32 readLe32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

// Where the payload's bytes come from: fills out with up to max bytes,
// 0 at the end, -1 on an error.
using PayloadSource = std::function<qint64(char *out, qint64 max)>;

// Reads the payload's data stream (Qt 5.1 format, big-endian) through one
// buffer, so that neither a long entry nor many entries cost memory.
class StreamReader
{
public:
    explicit StreamReader(PayloadSource source) : m_source(std::move(source)), m_buffer(size_t(kBufferSize)) {}

    bool failed() const { return m_failed; }

    bool readU32(quint32 *value)
    {
        char b[4];
        if (!read(b, 4))
            return false;
        const auto *u = reinterpret_cast<const unsigned char *>(b);
        *value = quint32(u[0]) << 24 | quint32(u[1]) << 16 | quint32(u[2]) << 8 | quint32(u[3]);
        return true;
    }

    bool read(char *out, qint64 size)
    {
        return forward(size, [&out](const char *data, qint64 n) {
            std::memcpy(out, data, size_t(n));
            out += n;
            return true;
        });
    }

    // Hands the next size bytes to sink piece by piece; false when the
    // payload ends first or the sink refuses.
    bool forward(qint64 size, const std::function<bool(const char *, qint64)> &sink)
    {
        while (size > 0) {
            if (m_pos == m_end && !fill())
                return false;
            const qint64 n = qMin(size, m_end - m_pos);
            if (sink && !sink(m_buffer.data() + m_pos, n))
                return false;
            m_pos += n;
            size -= n;
        }
        return true;
    }

private:
    bool fill()
    {
        if (interrupted()) {
            m_failed = true;
            return false;
        }
        const qint64 n = m_source(m_buffer.data(), qint64(m_buffer.size()));
        if (n < 0)
            m_failed = true;
        if (n <= 0)
            return false;
        m_pos = 0;
        m_end = n;
        return true;
    }

    PayloadSource m_source;
    std::vector<char> m_buffer;
    qint64 m_pos = 0;
    qint64 m_end = 0;
    bool m_failed = false;
};

// A QString as Qt's data stream stores it: byte count (all ones for a null
// string), then UTF-16 code units, big-endian.
bool readString(StreamReader &in, QString *text, quint32 maxBytes)
{
    quint32 bytes = 0;
    if (!in.readU32(&bytes))
        return false;
    if (bytes == 0xFFFFFFFFu) {
        *text = QString();
        return true;
    }
    if (bytes & 1u || bytes > maxBytes)
        return false;
    QByteArray raw(int(bytes), Qt::Uninitialized);
    if (!in.read(raw.data(), bytes))
        return false;
    text->resize(int(bytes / 2));
    const auto *u = reinterpret_cast<const unsigned char *>(raw.constData());
    QChar *chars = text->data();
    for (int i = 0; i < text->size(); ++i)
        chars[i] = QChar(ushort(u[2 * i] << 8 | u[2 * i + 1]));
    return true;
}

// A control character in a name: NUL ends the name where the file system
// reads it ("..\0" would be ".."), others make a name that is not what it
// shows, in the log and on disk.
bool hasControlCharacter(const QString &name)
{
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// The name as the log may show it: control characters and lone surrogates
// (which the log's encoding would drop) escaped.
QString printableName(const QString &name)
{
    QString out;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool paired = (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate())
            || (c.isLowSurrogate() && i > 0 && name.at(i - 1).isHighSurrogate());
        if (c.category() == QChar::Other_Control || (c.isSurrogate() && !paired))
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// The segments an entry name is written to, or none when the name is unsafe:
// empty, using backslashes (a separator where packages are made, and so a
// way to hide ".."), absolute where the name is kept as stored (start-up
// reader), or with a segment that is no plain name as the file system gets
// it ("..", ".", or one that a lone surrogate would turn into either);
// empty segments are dropped.
QStringList entrySegments(Reader reader, const QString &name)
{
    if (name.contains(QLatin1Char('\\')))
        return QStringList();
    if (reader == Reader::Startup && name.startsWith(QLatin1Char('/')))
        return QStringList();
    const QStringList segments = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        if (!isPlainName(segment))
            return QStringList();
    }
    return segments;
}

// What happens to one entry: its name's segments and its data, handed over
// in pieces. False stops the reading; failure then says why (empty: no log).
struct EntryVisitor
{
    std::function<bool(const QString &name, const QStringList &segments, QString *failure)> begin;
    std::function<bool(const char *data, qint64 size)> data;
    std::function<bool(const QString &name, QString *failure)> end;
};

// Reads version, count and every entry; every name and size is checked.
bool readPayload(Reader reader, StreamReader &in, const QString &target, const EntryVisitor &visit,
                 QString *failure)
{
    QString text;
    quint32 count = 0;
    // The version is read and not used: no bound beyond the payload's.
    quint32 versionBytes = 0;
    if (!in.readU32(&versionBytes))
        return false;
    if (versionBytes != 0xFFFFFFFFu && (versionBytes & 1u || !in.forward(versionBytes, nullptr)))
        return false;
    if (!in.readU32(&count) || count == 0)
        return false;
    if (count > kMaxEntries) {
        *failure = QStringLiteral("Update Error: package holds %1 entries, more than %2, refused").arg(count).arg(kMaxEntries);
        return false;
    }
    for (quint32 i = 0; i < count; ++i) {
        quint32 size = 0;
        quint32 length = 0;
        if (interrupted())
            return false;
        if (!readString(in, &text, kMaxNameBytes) || !in.readU32(&size) || !in.readU32(&length))
            return false;
        if (length == 0xFFFFFFFFu)
            length = 0; // a null byte array
        if (size != length)
            return false;
        if (hasControlCharacter(text)) {
            *failure = QStringLiteral("Update Error: package entry \"%1\" holds a control character, refused")
                           .arg(applog::excerpt(printableName(text)));
            return false;
        }
        const QStringList segments = entrySegments(reader, text);
        if (segments.isEmpty()) {
            *failure = QStringLiteral("Update Error: package entry \"%1\" leads outside \"%2\", refused")
                           .arg(applog::excerpt(printableName(text)), target);
            return false;
        }
        // A package a page fetched never replaces the client: such a package
        // is refused whole, before anything of it is written.
        if (reader == Reader::Download && isClientOwnEntry(segments)) {
            *failure = QStringLiteral("Update Error: package entry \"%1\" names one of the client's own files, refused")
                           .arg(applog::excerpt(text));
            return false;
        }
        if (visit.begin && !visit.begin(text, segments, failure))
            return false;
        if (!in.forward(length, visit.data))
            return false;
        if (visit.end && !visit.end(text, failure))
            return false;
    }
    return true;
}

QString linkRefusal(const QString &name)
{
    return QStringLiteral("Update Error: package entry \"%1\" would be written through a link or a special file, refused")
        .arg(applog::excerpt(name));
}

// True when the SHA-1 of everything behind the preamble is the one the
// package carries. Read with pread: the file's offset stays where it is.
bool digestMatches(int fd, qint64 fileSize)
{
    char stored[20];
    if (::pread(fd, stored, sizeof stored, kDigestOffset) != qint64(sizeof stored))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    std::vector<char> buffer(static_cast<size_t>(kBufferSize));
    for (qint64 at = kPropsOffset; at < fileSize;) {
        if (interrupted())
            return false;
        const qint64 n = ::pread(fd, buffer.data(), size_t(qMin(kBufferSize, fileSize - at)), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        hash.addData(buffer.data(), int(n));
        at += n;
    }
    return hash.result() == QByteArray::fromRawData(stored, sizeof stored);
}

// Checks the payload of the package in fd (stream, every entry) while it goes
// into scratch; nothing of an entry is kept in memory. The digest was checked
// before.
bool checkPackage(Reader reader, int fd, qint64 fileSize, const QString &target, int scratch)
{
    char header[kDataOffset];
    if (!readExactly(fd, header, kDataOffset))
        return false;
    qint64 size = qint32(readLe32(header + kSizeOffset));
    if (size < 0)
        size = 0;
    const qint64 compressed = fileSize - kDataOffset;
    QString failure;
    bool ok = true;
    PayloadDecoder decoder;
    if (size >= qint64(kPackageSizeLimit) || size > compressed * kMaxExpansion) {
        failure = QStringLiteral("Update Error: package claims %1 unpacked bytes from %2 compressed bytes, refused")
                      .arg(size)
                      .arg(compressed);
        ok = false;
    } else if (!decoder.start(fd, header + kPropsOffset, compressed, size)) {
        ok = false;
    } else {
        bool spilling = true;
        StreamReader in([&](char *out, qint64 max) -> qint64 {
            const qint64 n = decoder.read(out, max);
            if (n > 0 && spilling && !writeAll(scratch, out, n)) {
                failure = QStringLiteral("Update Error: could not unpack a package in \"%1\": %2").arg(target, systemError());
                return -1;
            }
            return n;
        });
        ok = readPayload(reader, in, target, EntryVisitor(), &failure);
        // The rest of the payload is decoded too: a damaged stream fails
        // wherever the damage lies.
        spilling = false;
        if (ok) {
            while (in.forward(kBufferSize, nullptr)) {
            }
            ok = !in.failed();
        }
    }
    if (!ok && !failure.isEmpty())
        APP_LOG(failure);
    return ok;
}

// Writes the entries of a checked payload (in scratch) below target.
bool writeEntries(Reader reader, int scratch, EntryWriter &writer, const QString &target)
{
    if (::lseek(scratch, 0, SEEK_SET) != 0)
        return false;
    StreamReader in([scratch](char *out, qint64 max) { return readSome(scratch, out, max); });
    QString current; // the entry being written
    EntryVisitor write;
    write.begin = [&writer, &current](const QString &name, const QStringList &segments, QString *failure) {
        current = name;
        switch (writer.open(segments)) {
        case EntryWriter::Result::Ok:
            return true;
        case EntryWriter::Result::Link:
            *failure = linkRefusal(name);
            return false;
        case EntryWriter::Result::Failed:
            return false;
        }
        return false;
    };
    write.data = [&writer](const char *data, qint64 size) { return writer.write(data, size); };
    write.end = [&writer](const QString &, QString *) { return writer.close(); };
    QString failure;
    // Entries already written stay when a later one cannot be written; the
    // one that failed leaves what it would have replaced.
    const bool ok = readPayload(reader, in, target, write, &failure);
    if (!ok && failure.isEmpty() && !writer.error().isEmpty())
        failure = QStringLiteral("Update Error: could not write package entry \"%1\" in \"%2\": %3")
                      .arg(applog::excerpt(current), target, writer.error());
    writer.discard();
    if (!ok && !failure.isEmpty())
        APP_LOG(failure);
    return ok;
}

// Size of the package file in fd; -1 when it is no package the format can hold.
qint64 packageSize(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    if (st.st_size <= kDataOffset || st.st_size >= qint64(kPackageSizeLimit))
        return -1;
    return st.st_size;
}

bool unpackFile(Reader reader, int fd, qint64 fileSize, const QString &target)
{
    // A package that is not the one made is refused before any of it is
    // decoded, and it says nothing of itself.
    if (!digestMatches(fd, fileSize))
        return false;
    EntryWriter writer(target);
    if (!writer.isOpen())
        return false;
    const Fd scratch(writer.createScratch());
    if (scratch.get() < 0) {
        APP_LOG(QStringLiteral("Update Error: no room to unpack a package in \"%1\": %2").arg(target, writer.error()));
        return false;
    }
    const bool ok = checkPackage(reader, fd, fileSize, target, scratch.get())
        && writeEntries(reader, scratch.get(), writer, target);
    if (!ok && interrupted())
        APP_LOG(QStringLiteral("Update Error: unpacking into \"%1\" interrupted").arg(target));
    return ok;
}

// A pipe or a device in the package's place must not hold the reader up:
// opened without waiting, then it must be a plain file.
int openPackage(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

} // namespace

unsigned char *sha1Digest(const unsigned char *data, quint32 len, unsigned char *out)
{
    if (len >= kPackageSizeLimit)
        return nullptr;
    const QByteArray d = QCryptographicHash::hash(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(len)),
        QCryptographicHash::Sha1);
    std::memcpy(out, d.constData(), 20);
    return out;
}

bool unpackPackageFile(const QString &packagePath, const QString &targetFolder)
{
    const Fd fd(openPackage(packagePath));
    const qint64 size = fd.get() >= 0 ? packageSize(fd.get()) : -1;
    if (size < 0)
        return false;
    const QString target = targetFolder.isEmpty()
        ? QCoreApplication::applicationDirPath() + QLatin1Char('/')
        : targetFolder;
    QDir().mkpath(target);
    return unpackFile(Reader::Startup, fd.get(), size, target);
}

bool unpackDownloadedPackage(const QString &file, const QString &appFolderPrefix)
{
    if (appFolderPrefix.isEmpty())
        return false;
    const Fd fd(openPackage(file));
    const qint64 size = fd.get() >= 0 ? packageSize(fd.get()) : -1;
    if (size < 0)
        return false;
    // From here on the download is gone whatever the outcome; what is open
    // stays readable.
    QFile::remove(file);
    // Entry paths are below the folder, so the process's current folder is
    // left alone.
    return unpackFile(Reader::Download, fd.get(), size, appFolderPrefix);
}
