#include "update/payloaddecoder.h"

#include "update/fdio.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kReadChunk = 1u << 20;

} // namespace

PayloadDecoder::PayloadDecoder() = default;

PayloadDecoder::~PayloadDecoder()
{
    if (m_decoderReady)
        lzma_end(&m_strm);
}

bool PayloadDecoder::start(int fd, const char properties[5], qint64 fileLeft, qint64 payloadSize)
{
    m_fd = fd;
    m_fileLeft = fileLeft;
    m_payloadLeft = payloadSize;

    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const uint8_t *>(properties), 5)
        != LZMA_OK)
        return false;
    // The header names the dictionary; a stream never reaches back beyond its
    // own length, and a bound keeps a forged header from reserving more.
    auto *opts = static_cast<lzma_options_lzma *>(filters[0].options);
    quint64 cap = quint64(payloadSize) < 4096 ? 4096 : quint64(payloadSize);
    if (cap > kMaxDictionary)
        cap = kMaxDictionary;
    if (opts->dict_size > cap)
        opts->dict_size = quint32(cap);
    const lzma_ret init = lzma_raw_decoder(&m_strm, filters);
    std::free(filters[0].options);
    if (init != LZMA_OK)
        return false;
    m_decoderReady = true;
    m_in.resize(kReadChunk);
    return true;
}

bool PayloadDecoder::refill()
{
    const qint64 want = qMin<qint64>(m_fileLeft, qint64(m_in.size()));
    const qint64 n = readSome(m_fd, reinterpret_cast<char *>(m_in.data()), want);
    if (n <= 0)
        return false; // the file shrank under us or cannot be read
    m_fileLeft -= n;
    m_strm.next_in = m_in.data();
    m_strm.avail_in = size_t(n);
    return true;
}

qint64 PayloadDecoder::read(char *out, qint64 max)
{
    if (!m_decoderReady)
        return -1;
    const qint64 n = qMin(max, m_payloadLeft);
    if (n <= 0)
        return 0;
    if (m_streamEnded) {
        std::memset(out, 0, size_t(n));
        m_payloadLeft -= n;
        return n;
    }
    m_strm.next_out = reinterpret_cast<uint8_t *>(out);
    m_strm.avail_out = size_t(n);
    while (m_strm.avail_out > 0) {
        if (m_strm.avail_in == 0 && m_fileLeft > 0 && !refill())
            return -1;
        const lzma_action action = m_fileLeft > 0 ? LZMA_RUN : LZMA_FINISH;
        const size_t inBefore = m_strm.avail_in;
        const size_t outBefore = m_strm.avail_out;
        const lzma_ret ret = lzma_code(&m_strm, action);
        if (ret == LZMA_STREAM_END) {
            // The end marker came before the payload was full: the rest is zero.
            m_streamEnded = true;
            std::memset(m_strm.next_out, 0, m_strm.avail_out);
            m_strm.avail_out = 0;
            break;
        }
        if (ret != LZMA_OK)
            return -1;
        if (m_strm.avail_in == inBefore && m_strm.avail_out == outBefore && m_fileLeft == 0)
            return -1; // the input ended before the payload did
    }
    m_payloadLeft -= n;
    return n;
}
