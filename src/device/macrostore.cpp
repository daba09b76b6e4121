#include "device/macrostore.h"

#include "core/applog.h"
#include "device/device_functions.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kPropertyCount = 256;
// How much of a key's property holds its pointer to a macro (a raw key record
// points behind its seventh byte, a play header behind its eleventh).
constexpr int kBlockRecordOffsets[] = {0, 7, 11};
constexpr int kRecordBytes = 15;
constexpr int kMacroOpcode = 0x04;
// What storeInFreePlace answers when it stored nothing.
constexpr int kRefused = -1;  // a free place refused the write
constexpr int kNoneFree = -2; // no place was free

long slotStart(const QString &address)
{
    return std::strtol(address.toLatin1().constData(), nullptr, 16);
}

} // namespace

MacroStore::MacroStore(DeviceFunctions &functions, const QString &deviceKey, const QList<Place> &places,
                       Records records, int keyIndex)
    : m_functions(functions), m_deviceKey(deviceKey), m_places(places), m_records(records), m_keyIndex(keyIndex)
{
    for (const Place &p : m_places) {
        m_starts << (p.property < 0 ? slotStart(p.address) : 0);
        m_numbers << p.number;
    }
}

int MacroStore::store(const QString &data)
{
    m_readFailed = false;
    m_saved.clear();
    const int at = place(data);
    if (at >= 0)
        return at;
    undo();
    return kRefused;
}

int MacroStore::place(const QString &data)
{
    int at = storeInFreePlace(data);
    if (at != kNoneFree)
        return at;

    // No place is free: give back what no record points to any more. Bytes
    // that a referenced place shares are left alone. Without every record
    // read, nothing is known to be unreferenced.
    QSet<int> own;
    const QSet<int> referenced = referencedByOthers(&own);
    if (m_readFailed)
        return kRefused;
    const QSet<int> kept = referenced + own;
    for (int i = 0; i < m_places.size(); ++i) {
        if (kept.contains(m_places.at(i).number) || overlapsAny(i, kept))
            continue;
        const bool empty = isEmpty(i);
        if (!m_readFailed && !empty)
            clear(i);
        if (m_readFailed)
            return kRefused;
    }
    at = storeInFreePlace(data);
    if (at != kNoneFree)
        return at;

    // Still full: the key's own macro is the one it replaces.
    for (int i = 0; i < m_places.size(); ++i) {
        const int number = m_places.at(i).number;
        if (own.contains(number) && !referenced.contains(number) && !overlapsAny(i, referenced))
            return write(i, data) ? number : kRefused;
    }
    return kRefused;
}

// Property blocks take one attempt; a slot that refuses the write hands the
// macro on to the next free one.
int MacroStore::storeInFreePlace(const QString &data)
{
    bool sawFree = false;
    for (int i = 0; i < m_places.size(); ++i) {
        const bool free = isFree(i);
        if (m_readFailed)
            return kRefused;
        if (!free)
            continue;
        sawFree = true;
        if (write(i, data))
            return m_places.at(i).number;
        if (m_readFailed || m_records == Records::Blocks)
            return kRefused;
    }
    return sawFree ? kRefused : kNoneFree;
}

// Newest first: slots may share bytes, and each was saved as the changes
// before it had left them.
void MacroStore::undo()
{
    for (int n = m_saved.size() - 1; n >= 0; --n) {
        const Saved &s = m_saved.at(n);
        const Place &p = m_places.at(s.place);
        const bool back = p.property >= 0
            ? m_functions.writePropertyHex(m_deviceKey, p.property, MacroBytes, s.tokens)
            : m_functions.writeAddressHex(m_deviceKey, p.address, QString::number(MacroBytes), s.tokens);
        if (!back)
            APP_LOG(QStringLiteral("Application Error: macro place %1 of device %2 could not be put back")
                        .arg(p.number)
                        .arg(applog::excerpt(m_deviceKey)));
    }
    m_saved.clear();
    forget();
}

// What a place holds now, as tokens to write it back with. A place known to
// be empty needs no read.
bool MacroStore::bytesOf(int i, QString *tokens)
{
    if (m_empty.value(i, false)) {
        QStringList zeros;
        for (int n = 0; n < MacroBytes; ++n)
            zeros << QStringLiteral("0x00");
        *tokens = zeros.join(QLatin1Char(','));
        return true;
    }
    const Place &p = m_places.at(i);
    bool ok = false;
    const QString length = QString::number(MacroBytes);
    *tokens = p.property >= 0 ? m_functions.readPropertyText(m_deviceKey, QString::number(p.property), length, &ok)
                              : m_functions.readAddressText(m_deviceKey, p.address, length, &ok);
    if (!ok)
        m_readFailed = true;
    return ok;
}

// What was read before a write or clear may have changed with it.
void MacroStore::forget()
{
    m_empty.clear();
    m_holds.clear();
}

bool MacroStore::isEmpty(int i)
{
    const auto it = m_empty.constFind(i);
    if (it != m_empty.constEnd())
        return it.value();
    const Place &p = m_places.at(i);
    bool ok = false;
    bool empty = p.property >= 0
        ? m_functions.isPropertyBlockEmpty(m_deviceKey, p.property, MacroBytes, &ok)
        : m_functions.isAddressBlockEmpty(m_deviceKey, p.address, QString::number(MacroBytes), &ok);
    if (!ok) {
        m_readFailed = true;
        empty = false;
    }
    m_empty.insert(i, empty);
    return empty;
}

// A place is free when its bytes are all zero and no slot sharing bytes with
// it holds a macro: a write there then reaches into no macro.
bool MacroStore::isFree(int i)
{
    if (!isEmpty(i))
        return false;
    for (int j = 0; j < m_places.size(); ++j)
        if (overlaps(i, j) && holdsMacro(j))
            return false;
    return true;
}

// A macro always begins with a step's nonzero code. A slot whose first byte
// lies inside a slot before it that holds a macro reads that macro's bytes,
// not one of its own.
bool MacroStore::holdsMacro(int i)
{
    const auto it = m_holds.constFind(i);
    if (it != m_holds.constEnd())
        return it.value();
    bool ok = false;
    bool holds = !m_functions.isAddressBlockEmpty(m_deviceKey, m_places.at(i).address, QStringLiteral("1"), &ok);
    if (!ok) {
        m_readFailed = true;
        holds = true;
    }
    for (int j = 0; holds && j < m_places.size(); ++j)
        if (overlaps(i, j) && m_starts.at(j) < m_starts.at(i) && holdsMacro(j))
            holds = false;
    m_holds.insert(i, holds);
    return holds;
}

// Slots may share bytes (the mouse definitions' addresses do); blocks never.
bool MacroStore::overlaps(int a, int b) const
{
    if (a == b || m_places.at(a).property >= 0 || m_places.at(b).property >= 0)
        return false;
    return m_starts.at(a) < m_starts.at(b) + MacroBytes && m_starts.at(b) < m_starts.at(a) + MacroBytes;
}

bool MacroStore::overlapsAny(int i, const QSet<int> &numbers) const
{
    for (int j = 0; j < m_places.size(); ++j)
        if (numbers.contains(m_places.at(j).number) && overlaps(i, j))
            return true;
    return false;
}

bool MacroStore::write(int i, const QString &data)
{
    return change(i, &data);
}

bool MacroStore::clear(int i)
{
    return change(i, nullptr);
}

// Writes data to the place (clears it without), keeping what it held before
// the store first changed it. A write the device refused changed nothing.
bool MacroStore::change(int i, const QString *data)
{
    const Place &p = m_places.at(i);
    // Only the bytes from before the first change are kept: no need to read them again.
    const bool known = std::any_of(m_saved.cbegin(), m_saved.cend(), [i](const Saved &s) { return s.place == i; });
    QString before;
    if (!known && !bytesOf(i, &before))
        return false;
    forget();
    const QString length = QString::number(MacroBytes);
    bool done = false;
    if (data)
        done = p.property >= 0 ? m_functions.writePropertyHex(m_deviceKey, p.property, MacroBytes, *data)
                               : m_functions.writeAddressHex(m_deviceKey, p.address, length, *data);
    else
        done = p.property >= 0 ? m_functions.clearPropertyBlock(m_deviceKey, p.property, MacroBytes)
                               : m_functions.clearAddressBlock(m_deviceKey, p.address, length);
    if (done && !known)
        m_saved.append({i, before});
    return done;
}

// Every property but the store's own blocks is read: a record the pages put
// anywhere keeps its macro.
QSet<int> MacroStore::referencedByOthers(QSet<int> *own)
{
    QSet<int> storeBlocks;
    for (const Place &p : qAsConst(m_places))
        if (p.property >= 0)
            storeBlocks << p.property;
    const QString length = QString::number(m_records == Records::Blocks ? kRecordBytes : 4);
    QSet<int> others;
    for (int index = 0; index < kPropertyCount; ++index) {
        if (storeBlocks.contains(index))
            continue;
        bool ok = false;
        const QString tokens = m_functions.readPropertyText(m_deviceKey, QString::number(index), length, &ok);
        if (!ok) {
            m_readFailed = true;
            break;
        }
        collectReferences(tokens, index == m_keyIndex ? own : &others);
    }
    return others;
}

void MacroStore::collectReferences(const QString &tokens, QSet<int> *into) const
{
    const QStringList parts = tokens.split(QLatin1Char(','));
    const auto byte = [&parts](int i) { return i < parts.size() ? parts.at(i).toInt(nullptr, 16) : 0; };
    const auto take = [&](int number) {
        if (m_numbers.contains(number))
            into->insert(number);
    };
    if (m_records == Records::Slots) {
        if (byte(0) == kMacroOpcode && byte(1) == 0 && byte(3) != 0)
            take(byte(2));
        return;
    }
    for (int o : kBlockRecordOffsets)
        if (byte(o) == kMacroOpcode && byte(o + 2) != 0 && byte(o + 3) == 0)
            take(byte(o + 1));
}
