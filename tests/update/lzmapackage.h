#pragma once
// Package files built in this process with liblzma, for payloads too large or
// too many-entried for the Python builder: the data stream is written entry by
// entry, then packed with the header the readers expect.
#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QString>

#include <lzma.h>

#include <cstdlib>
#include <vector>

// The payload's data stream: version text, entry count, then entries added
// one by one with add().
class PayloadStream
{
public:
    explicit PayloadStream(quint32 count, const QString &version = QStringLiteral("1.0"))
        : m_out(&m_bytes, QIODevice::WriteOnly)
    {
        m_out.setVersion(QDataStream::Qt_5_1);
        m_out << version << count;
    }
    void add(const QString &name, const QByteArray &data) { m_out << name << quint32(data.size()) << data; }
    // Raw bytes, for entries the data stream would not write.
    void addRaw(const QByteArray &bytes) { m_out.writeRawData(bytes.constData(), bytes.size()); }
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    QDataStream m_out;
};

// Package bytes for payload: preamble, SHA-1, LZMA properties, unpacked
// size and the raw LZMA1 stream at the given preset.
inline QByteArray packPayload(const QByteArray &payload, int preset = 6)
{
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, uint32_t(preset));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint8_t props[5];
    if (lzma_properties_encode(&filters[0], props) != LZMA_OK)
        std::abort();
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK)
        std::abort();
    std::vector<uint8_t> packed(size_t(payload.size()) + size_t(payload.size()) / 8 + 65536);
    strm.next_in = reinterpret_cast<const uint8_t *>(payload.constData());
    strm.avail_in = size_t(payload.size());
    strm.next_out = packed.data();
    strm.avail_out = packed.size();
    if (lzma_code(&strm, LZMA_FINISH) != LZMA_STREAM_END)
        std::abort();
    packed.resize(size_t(strm.total_out));
    lzma_end(&strm);

    QByteArray checked(reinterpret_cast<const char *>(props), 5);
    const qint32 size = qint32(payload.size());
    for (int i = 0; i < 4; ++i)
        checked.append(char((size >> (8 * i)) & 0xFF));
    checked.append(reinterpret_cast<const char *>(packed.data()), int(packed.size()));
    return QByteArray(128, '\0') + QCryptographicHash::hash(checked, QCryptographicHash::Sha1) + checked;
}
