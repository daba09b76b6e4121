#pragma once
// The payload of a package file, pulled piece by piece: the compressed part
// is decoded with a raw LZMA1 decoder. Memory stays at the decoder's
// dictionary and one buffer, whatever the payload holds.
#include <QtGlobal>

#include <lzma.h>

#include <vector>

class PayloadDecoder
{
public:
    // Largest dictionary the decoder sets aside; a stream that reaches back
    // further fails as corrupt data.
    static constexpr quint32 kMaxDictionary = 64u * 1024u * 1024u;

    PayloadDecoder();
    ~PayloadDecoder();
    PayloadDecoder(const PayloadDecoder &) = delete;
    PayloadDecoder &operator=(const PayloadDecoder &) = delete;

    // fd is positioned behind the 157-byte header, whose 5 property bytes the
    // caller hands in; fileLeft is what remains of the file. False on
    // unusable properties.
    bool start(int fd, const char properties[5], qint64 fileLeft, qint64 payloadSize);

    // Up to max payload bytes into out: 0 once the payload is complete, -1 on
    // a read or decode error. Bytes after the stream's end marker read as 0.
    qint64 read(char *out, qint64 max);

private:
    // Reads the next piece of the file into m_in; false when nothing could
    // be read.
    bool refill();

    int m_fd = -1;
    lzma_stream m_strm = LZMA_STREAM_INIT;
    bool m_decoderReady = false;
    std::vector<uint8_t> m_in;
    qint64 m_fileLeft = 0;
    qint64 m_payloadLeft = 0;
    bool m_streamEnded = false;
};
