#include "update/updatepackage.h"

#include "core/applog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QVector>

#include <lzma.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int kDigestOffset = 128;
constexpr int kPropsOffset = 148;
constexpr int kSizeOffset = 153;
constexpr int kDataOffset = 157;

// LZMA cannot expand a byte of input into more than about 7100 bytes of
// output (a longest repeat match with every probability saturated still
// costs about 0.3 bits), so a header claiming more is a lie.
constexpr qint64 kMaxExpansion = 8192;

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, FreeDeleter>;

enum class Reader { Startup, Download };

// One entry of the payload; the data stays inside the payload buffer.
struct Entry {
    QString name;
    QString path;
    qint64 offset = 0;
    qint64 size = 0;
};

quint32 readLe32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

// Raw LZMA1 decode of in into out, stopping when out is full. An end marker
// before that is accepted; an error or input that runs out is not.
bool lzmaDecode(const unsigned char *props, const unsigned char *in, size_t inLen,
                unsigned char *out, size_t outLen)
{
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, props, 5) != LZMA_OK)
        return false;
    // A dictionary larger than the output is never used; do not let the
    // header make the decoder allocate one.
    auto *opts = static_cast<lzma_options_lzma *>(filters[0].options);
    const size_t dictCap = outLen < 4096 ? 4096 : outLen;
    if (opts->dict_size > dictCap)
        opts->dict_size = quint32(dictCap);

    lzma_stream strm = LZMA_STREAM_INIT;
    const lzma_ret init = lzma_raw_decoder(&strm, filters);
    std::free(filters[0].options);
    if (init != LZMA_OK)
        return false;

    strm.next_in = in;
    strm.avail_in = inLen;
    strm.next_out = out;
    strm.avail_out = outLen;
    bool ok = true;
    while (strm.avail_out > 0) {
        const size_t inBefore = strm.avail_in;
        const size_t outBefore = strm.avail_out;
        const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK || (strm.avail_in == inBefore && strm.avail_out == outBefore)) {
            ok = false;
            break;
        }
    }
    lzma_end(&strm);
    return ok;
}

// Checks the header, the digest and the compressed data of a whole package
// file and returns the unpacked payload (null on any failure).
Buffer decodePackage(const QByteArray &file, qint64 *payloadSize)
{
    if (file.size() <= kDataOffset)
        return nullptr;
    const auto *bytes = reinterpret_cast<const unsigned char *>(file.constData());
    unsigned char digest[20];
    if (!sha1Digest(bytes + kPropsOffset, quint32(file.size() - kPropsOffset), digest)
        || std::memcmp(digest, bytes + kDigestOffset, sizeof digest) != 0)
        return nullptr;

    qint64 size = qint32(readLe32(file.constData() + kSizeOffset));
    if (size < 0)
        size = 0;
    const qint64 compressed = file.size() - kDataOffset;
    if (size >= qint64(kPackageSizeLimit) || size > compressed * kMaxExpansion) {
        APP_LOG(QStringLiteral("Update Error: package claims %1 unpacked bytes from %2 compressed bytes, refused")
                    .arg(size).arg(compressed));
        return nullptr;
    }
    // Zeroed: a stream that ends early leaves the rest of the payload as is.
    Buffer out(static_cast<char *>(std::calloc(size_t(size) + 1, 1)));
    if (!out) {
        APP_LOG(QStringLiteral("Update Error: cannot reserve %1 bytes to unpack a package").arg(size));
        return nullptr;
    }
    if (!lzmaDecode(bytes + kPropsOffset, bytes + kDataOffset, size_t(compressed),
                    reinterpret_cast<unsigned char *>(out.get()), size_t(size)))
        return nullptr;
    *payloadSize = size;
    return out;
}

// The path an entry name is written to, or empty when the name is unsafe:
// empty, climbing with "..", using backslashes (a separator where packages
// are made, and so a way to hide ".."), or absolute where the name is kept as
// stored (start-up reader); the download reader drops empty segments.
QString entryPath(Reader reader, const QString &name, const QString &target)
{
    if (name.contains(QLatin1Char('\\')))
        return QString();
    const QStringList segments = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty() || segments.contains(QStringLiteral("..")))
        return QString();
    QString base = target;
    while (base.endsWith(QLatin1Char('/')) && base.size() > 1)
        base.chop(1);
    if (reader == Reader::Download)
        return base + QLatin1Char('/') + segments.join(QLatin1Char('/'));
    if (name.startsWith(QLatin1Char('/')))
        return QString();
    return base + QLatin1Char('/') + name;
}

// Reads the whole entry table; every name and size is checked before any
// entry is written, so a malformed package writes nothing.
bool readEntries(Reader reader, const char *payload, qint64 payloadSize, const QString &target,
                 QVector<Entry> *entries)
{
    const QByteArray raw = QByteArray::fromRawData(payload, int(payloadSize));
    QDataStream in(raw);
    in.setVersion(QDataStream::Qt_5_1);
    QString version;
    quint32 count = 0;
    in >> version >> count;
    if (in.status() != QDataStream::Ok || count == 0)
        return false;
    for (quint32 i = 0; i < count; ++i) {
        Entry e;
        quint32 size = 0;
        quint32 length = 0;
        in >> e.name >> size >> length;
        if (in.status() != QDataStream::Ok)
            return false;
        if (length == 0xFFFFFFFFu)
            length = 0; // a null byte array
        e.offset = in.device()->pos();
        if (qint64(length) > payloadSize - e.offset || size != length
            || in.skipRawData(int(length)) != int(length))
            return false;
        e.size = length;
        e.path = entryPath(reader, e.name, target);
        if (e.path.isEmpty()) {
            APP_LOG(QStringLiteral("Update Error: package entry \"%1\" leads outside \"%2\", refused")
                        .arg(e.name, target));
            return false;
        }
        entries->append(e);
    }
    return true;
}

// Creates the folders along an entry's name one level at a time.
void makeFoldersStepwise(const QString &target, const QString &name)
{
    QStringList segments = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    segments.removeLast();
    QString folder = target;
    while (folder.endsWith(QLatin1Char('/')) && folder.size() > 1)
        folder.chop(1);
    QDir dir;
    for (const QString &s : segments) {
        folder += QLatin1Char('/') + s;
        if (!QFileInfo::exists(folder))
            dir.mkdir(folder);
    }
}

bool writeEntry(Reader reader, const Entry &e, const char *payload, const QString &target)
{
    if (reader == Reader::Download) {
        if (e.name.contains(QLatin1Char('/')))
            makeFoldersStepwise(target, e.name);
    } else {
        QDir().mkpath(QFileInfo(e.path).absolutePath());
    }
    QFile out(e.path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const qint64 written = out.write(payload + e.offset, e.size);
    out.close();
    if (written < 0 || out.error() != QFileDevice::NoError)
        return false;
    // The start-up reader accepts a short write; the download reader does not.
    return reader == Reader::Startup || written == e.size;
}

bool unpackBytes(Reader reader, const QByteArray &file, const QString &target)
{
    qint64 payloadSize = 0;
    const Buffer payload = decodePackage(file, &payloadSize);
    if (!payload)
        return false;
    QVector<Entry> entries;
    if (!readEntries(reader, payload.get(), payloadSize, target, &entries))
        return false;
    // Entries already written stay when a later one cannot be written.
    for (const Entry &e : entries) {
        if (!writeEntry(reader, e, payload.get(), target))
            return false;
    }
    return true;
}

// Opens and reads a whole package file; refuses files the format cannot hold.
bool readPackageFile(QFile &f, QByteArray *bytes)
{
    if (!f.open(QIODevice::ReadOnly))
        return false;
    if (f.size() >= qint64(kPackageSizeLimit))
        return false;
    *bytes = f.readAll();
    f.close();
    return bytes->size() > kDataOffset;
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
    QFile f(packagePath);
    QByteArray bytes;
    if (!readPackageFile(f, &bytes))
        return false;
    const QString target = targetFolder.isEmpty()
        ? QCoreApplication::applicationDirPath() + QLatin1Char('/')
        : targetFolder;
    return unpackBytes(Reader::Startup, bytes, target);
}

bool unpackDownloadedPackage(const QString &file, const QString &appFolderPrefix)
{
    if (appFolderPrefix.isEmpty())
        return false;
    QFile f(file);
    QByteArray bytes;
    if (!readPackageFile(f, &bytes))
        return false;
    // From here on the download is gone whatever the outcome.
    f.remove();
    // Entry paths are absolute, so the process's current folder is left alone.
    return unpackBytes(Reader::Download, bytes, appFolderPrefix);
}
