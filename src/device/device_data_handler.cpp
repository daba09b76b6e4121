/*
 * Turns a key's setting into a device record and writes it to the property with the key's index;
 * it also builds the per-key lighting report. A write finds the profile text that belongs to the
 * device, parses it, selects a driver definition, encodes the key's function and sends the record
 * through m_functions. The driver version decides the record's layout. The steps share members
 * such as the two parsed documents, the device key and the storage mode, so these are set before
 * anything is encoded. A macro stored on the way is undone if the write then fails.
 */
#include "device/device_data_handler.h"

#include "core/applog.h"
#include "device/macrostore.h"

#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cstring>
#include <iterator>

namespace {

// Guards the version text below. Readers get a copy made under the lock, because a QString must
// not be copied while another thread assigns it.
QMutex g_versionLock;
QString g_currentDriverVersion;

QMutex g_providerLock;
device_data_handler::ConfigurationProvider g_configurationProvider;

const QString kK2 = QStringLiteral("K2.0");
const QString kK3 = QStringLiteral("K3.0");
const QString kM2 = QStringLiteral("M2.0");
const QString kLight = QStringLiteral("Light");
const QString kZero = QStringLiteral("0");

QString hex(int v) { return QString::number(v, 16); }

QString attr(const pugi::xml_node &node, const char *name)
{
    return QString::fromUtf8(node.attribute(name).value());
}

// The document keeps its own copy of the bytes, so the local buffer may go. An empty text has no
// root element and fails, which is how an unknown version or a missing profile is noticed.
bool parseText(pugi::xml_document &doc, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return doc.load_buffer(bytes.constData(), size_t(bytes.size()));
}

// Empty tokens are not counted: "1,,2" gives 2.
int tokenCount(const QString &text)
{
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts).size();
}

QString zeroTokens(int n)
{
    QStringList t;
    t.reserve(n);
    for (int i = 0; i < n; ++i)
        t << QStringLiteral("0x00");
    return t.join(QLatin1Char(','));
}

QString orZero(const QString &text) { return text.isEmpty() ? kZero : text; }

// A record the device can take has no empty token: its length must match.
bool wholeTokens(const QString &text)
{
    // Null and empty strings compare equal, so this finds empty tokens. An empty text splits into
    // one empty token and is refused too.
    return !text.split(QLatin1Char(',')).contains(QString());
}

// "a" for 10 read as decimal; 0 when not a number.
int decimal(const QString &text) { return text.toInt(); }

// Takes the token with or without "0x" and keeps the low byte: "0x1ff" gives 0xff. A token that is
// no hex number gives 0.
unsigned char hexByte(const QString &token)
{
    bool ok = false;
    const qlonglong v = token.toLongLong(&ok, 16);
    return static_cast<unsigned char>((ok ? v : 0) & 0xff);
}

} // namespace

QString currentDriverVersion()
{
    QMutexLocker lock(&g_versionLock);
    return g_currentDriverVersion;
}

void setCurrentDriverVersion(const QString &version)
{
    QMutexLocker lock(&g_versionLock);
    g_currentDriverVersion = version;
}

const QString device_data_handler::bootLoaderIdentity = QStringLiteral("HID\\Vid_258a&Pid_ff12");

void device_data_handler::setConfigurationProvider(ConfigurationProvider provider)
{
    QMutexLocker lock(&g_providerLock);
    g_configurationProvider = std::move(provider);
}

device_data_handler::device_data_handler(QThread *thread)
    : QObject(nullptr), m_functions(this), m_waiter([](int ms) { QThread::msleep(ulong(ms)); })
{
    if (thread) {
        moveToThread(thread);
        thread->start(QThread::InheritPriority);
    }
}

device_data_handler::~device_data_handler() = default;

void device_data_handler::setWaiter(Waiter waiter)
{
    m_waiter = std::move(waiter);
}

// An empty waiter makes every wait return at once.
void device_data_handler::wait(int ms) const
{
    if (m_waiter)
        m_waiter(ms);
}

// ---- driver definitions ----------------------------------------------------

void device_data_handler::loadDriverDefinition(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    pugi::xml_document doc;
    if (!doc.load_buffer(bytes.constData(), size_t(bytes.size())))
        return;
    const QString version = QString::fromUtf8(doc.child("Driver").attribute("Version").value());
    m_driverTexts.insert(version, QString::fromUtf8(bytes));
    // The driver document was parsed from the text just replaced, so the next
    // selectDriverDefinition must parse again.
    if (version == m_driverDocVersion)
        m_driverDocValid = false;
}

bool device_data_handler::selectDriverDefinition(const QString &version)
{
    // The same stored text parses to the same document.
    if (m_driverDocValid && version == m_driverDocVersion)
        return true;
    // Parsing discards the former document even when it fails. The valid flag therefore follows
    // the result, and a version that failed is tried again on the next call.
    m_driverDocValid = parseText(m_driverDoc, m_driverTexts.value(version));
    m_driverDocVersion = version;
    return m_driverDocValid;
}

// Rows are matched by comparing the attribute, never by building a query out
// of the looked-up text.
pugi::xml_node device_data_handler::driverRow(const char *attribute, const QByteArray &value) const
{
    for (const pugi::xml_node row : m_driverDoc.child("Driver").children("Key")) {
        // A row without the attribute is skipped; otherwise a look-up of an empty value would
        // match it.
        const pugi::xml_attribute a = row.attribute(attribute);
        if (a && std::strcmp(a.value(), value.constData()) == 0)
            return row;
    }
    // Reading an attribute of a null node yields an empty text, so callers see an unknown key as
    // an empty length or code.
    return pugi::xml_node();
}

// One digit anywhere in the text selects the Index column: "12" is looked up by Index, "Light" by
// Task.
QString device_data_handler::driverKeyLength(const QString &text) const
{
    bool hasDigit = false;
    for (const QChar c : text)
        hasDigit = hasDigit || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    return attr(driverRow(hasDigit ? "Index" : "Task", text.toUtf8()), "Length");
}

QString device_data_handler::driverKeyCode(const QString &name) const
{
    QString task = name;
    // While either flag is on, a plain modifier stands for the left one: "Ctrl" is looked up as
    // "Left Ctrl" and "Win" as "Left Windows".
    if (m_macroFlag || m_singleHotkeyFlag) {
        if (name == QLatin1String("Alt") || name == QLatin1String("Ctrl") || name == QLatin1String("Shift"))
            task = QStringLiteral("Left ") + name;
        else if (name == QLatin1String("Win"))
            task = QStringLiteral("Left Windows");
    }
    return attr(driverRow("Task", task.toUtf8()), "Code");
}

// ---- configuration writer ------------------------------------------------------

// The file cache hands out shared copies of its texts: an unchanged text is
// the same buffer, so most comparisons end at the pointer. An equal text in
// another buffer is taken over, so that the next comparison ends there too.
static bool sameText(QString &kept, const QString &text)
{
    if (kept.constData() == text.constData() && kept.size() == text.size())
        return true;
    if (kept != text)
        return false;
    kept = text;
    return true;
}

// Each file is parsed only when its text is new; what the look-up needs of it
// is kept while the text stays the same.
QString device_data_handler::findConfiguration(const QString &key) const
{
    ConfigurationProvider provider;
    {
        // The lock covers only the copying of the provider. It runs unlocked, so a provider that
        // calls setConfigurationProvider does not deadlock.
        QMutexLocker lock(&g_providerLock);
        provider = g_configurationProvider;
    }
    const QMap<QString, QString> files = provider ? provider() : QMap<QString, QString>();
    // Forgets files that have left the cache, so the map does not grow with every path ever seen.
    for (auto it = m_profileOwners.begin(); it != m_profileOwners.end();)
        it = files.contains(it.key()) ? std::next(it) : m_profileOwners.erase(it);

    const QByteArray wanted = key.toUtf8();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        // A path seen for the first time gets an entry with a null text here, which forces the
        // parse below.
        ProfileOwner &owner = m_profileOwners[it.key()];
        if (owner.text.isNull() || !sameText(owner.text, it.value())) {
            pugi::xml_document doc;
            const bool parsed = parseText(doc, it.value());
            const pugi::xml_node conf =
                parsed ? doc.select_node("/Configuration/Conf/Key[@Index=2]").node() : pugi::xml_node();
            owner.text = it.value();
            // Tells a file without the device key from one whose key has an empty Value; the first
            // must not match an empty wanted key.
            owner.hasDeviceKey = bool(conf);
            owner.deviceKey = QByteArray(conf.attribute("Value").value());
        }
        // Files are visited in path order, so the first path wins when two profiles name the same
        // device key.
        if (owner.hasDeviceKey && owner.deviceKey == wanted)
            return it.value();
    }
    return QString();
}

bool device_data_handler::parseConfiguration(const QString &text)
{
    if (!m_configurationText.isNull() && sameText(m_configurationText, text))
        return true;
    // Cleared before parsing, because a failed parse has already destroyed the old document. With
    // the old text still kept, a later call with that text would wrongly count as parsed.
    m_configurationText = QString();
    if (!parseText(m_configurationDoc, text))
        return false;
    m_configurationText = text;
    return true;
}

// The first Key with that Index under any Mode; Index compares as a number, as
// the profile's attribute does, and a text that is no number selects nothing.
device_data_handler::ProfileKey device_data_handler::profileKey(const QString &index) const
{
    pugi::xpath_variable_set vars;
    vars.set("index", index.toUtf8().constData());
    const pugi::xpath_query query("/Configuration/Mode/Key[@Index = number($index)]", &vars);
    const pugi::xml_node node = query.evaluate_node(m_configurationDoc).node();
    // When no key matches, the node is null and every field stays an empty text; the callers
    // replace or check the empty fields they use.
    ProfileKey k;
    k.length = attr(node, "Length");
    k.name = attr(node, "Name");
    k.value = attr(node, "Value");
    k.playCount = attr(node, "PlayCount");
    k.playType = attr(node, "PlayType");
    k.playWay = attr(node, "PlayWay");
    k.playDelay = attr(node, "PlayDelay");
    k.playLight = attr(node, "PlayLight");
    k.playJitters = attr(node, "PlayJitters");
    k.playVoices = attr(node, "PlayVoices");
    k.lod = attr(node, "Lod");
    // The key's function is its first child element; comments and white space before it are passed
    // over.
    const pugi::xml_node function =
        node.find_child([](const pugi::xml_node &n) { return n.type() == pugi::node_element; });
    k.type = attr(function, "Type");
    k.functionValue = attr(function, "Value");
    return k;
}

bool device_data_handler::writeDevice(const QString &version, const QString &driveVersion, const QString &index,
                                      const QString &task, const QString &taskType, const QString &playCount,
                                      const QString &playDelay, const QString &playManner)
{
    m_blockStorage = false;
    m_deviceKey = version;
    bool indexOk = false;
    const int keyIndex = index.toInt(&indexOk);
    // An index that is no number or lies outside 0 to MaxPropertyIndex becomes -1, which means no
    // property, so no present macro gives up its room.
    m_keyIndex = indexOk && keyIndex >= 0 && keyIndex <= devices_handler::MaxPropertyIndex ? keyIndex : -1;
    setCurrentDriverVersion(driveVersion);
    if (driveVersion == kK3)
        return writeDeviceK3(version, index, task, taskType, playCount);
    // A store left from an earlier write must not be undone by this one.
    m_macroStore.reset();
    return settleMacro(writeConfiguration(version, driveVersion, index, task, taskType, playCount, playDelay,
                                          playManner));
}

bool device_data_handler::settleMacro(bool written)
{
    // The undo needs the store, so it comes before the reset. The reset happens on success as
    // well, which makes the stored macro final.
    if (!written && m_macroStore)
        m_macroStore->undo();
    m_macroStore.reset();
    return written;
}

bool device_data_handler::writeConfiguration(const QString &version, const QString &driveVersion,
                                             const QString &index, const QString &task, const QString &taskType,
                                             const QString &playCount, const QString &playDelay,
                                             const QString &playManner)
{
    if (!parseConfiguration(findConfiguration(version)))
        return false;
    if (!selectDriverDefinition(driveVersion))
        return false;
    if (driveVersion == kK2) {
        // Set before any encoding, since it decides where macros are stored. Index 5 keeps this
        // mode too, though its record is built by writeGeneric.
        m_blockStorage = true;
        if (index != QLatin1String("5"))
            return writeK2Key(version, index, task, playCount);
    }
    return writeGeneric(version, driveVersion, index, task, taskType, playCount, playDelay, playManner);
}

// A macro on a key ends with the play count the page saved with that key.
static QString keyPlayCount(const QString &saved, const QString &page)
{
    return saved.isEmpty() ? page : saved;
}

bool device_data_handler::writeK2Key(const QString &version, const QString &index, const QString &task,
                                     const QString &playCount)
{
    ProfileKey key = profileKey(index);
    // Empty settings become "0" because each fills one place in the header, and an empty token
    // would make the header unusable.
    key.playWay = orZero(key.playWay);
    key.playDelay = orZero(key.playDelay);
    key.playLight = orZero(key.playLight);
    key.playJitters = orZero(key.playJitters);
    key.playVoices = orZero(key.playVoices);
    // Two hex digits per channel: "ff8000" gives ff, 80 and 00, and "ff" alone gives ff, 0 and 0.
    const QString red = orZero(key.playLight.mid(0, 2));
    const QString green = orZero(key.playLight.mid(2, 2));
    const QString blue = orZero(key.playLight.mid(4, 2));
    qDebug() << applog::excerpt(key.length);

    if (key.name.contains(kLight))
        return writeLightingKey(version, index, task, key);

    qDebug() << applog::excerpt(key.type + QStringLiteral("--") + key.functionValue + QStringLiteral("--") + key.length);
    const int delay = decimal(key.playDelay);
    // The delay is split with its low byte first: 300 gives "2c" and "1", as 300 = 1 * 256 + 44.
    const QString macroHeader =
        QStringList{QStringLiteral("0x01"), key.playWay + key.playType, hex(decimal(key.playCount)), hex(delay % 256),
                    hex(delay / 256), key.playLight, red, green, blue, key.playVoices, key.playJitters}
            .join(QLatin1Char(','));
    // A macro is stored only for a record that can be written.
    if (key.type == QLatin1String("Macro") && !wholeTokens(macroHeader))
        return false;
    const QString result = encodeKeyFunction(key.type, key.functionValue, keyPlayCount(key.playCount, playCount));
    qDebug() << applog::excerpt(result);
    // Checked before the empty result: a failed encoding must fail the write, while a key without
    // a function is written as fifteen zeros.
    if (m_encodeFailed)
        return false;
    if (result.isEmpty())
        return m_functions.writePropertyText(version, index, zeroTokens(15), QStringLiteral("15"));

    const QString head = result.left(4);
    qDebug() << applog::excerpt(head);
    // Only a function that starts with "0x04" carries the play settings. The fixed header has
    // eleven tokens like the other one, so the function starts at the same place in both.
    const QString header = head != QLatin1String("0x04") ? QStringLiteral("0x01,0,0,0,0,0,0,0,0,0,0") : macroHeader;
    const QString record = header + QLatin1Char(',') + result;
    qDebug() << applog::excerpt(record);
    return m_functions.writePropertyText(version, index, record, QString::number(tokenCount(record)));
}

// A lighting key's setting (the page's value) is its whole block, as long as
// the key says; the key's name is the setting's type.
bool device_data_handler::writeLightingKey(const QString &version, const QString &index, const QString &task,
                                           const ProfileKey &key)
{
    const QString result = encodeKeyFunction(key.name, task, QString());
    qDebug() << applog::excerpt(result);
    if (!result.isEmpty())
        return m_functions.writePropertyText(version, index, result, key.length);
    // Here the length decides how many zeros are built, so it must be a number from 1 to
    // BlockSize. A key without a length fails the write.
    bool ok = false;
    const int n = key.length.toInt(&ok);
    if (!ok || n < 1 || n > devices_handler::BlockSize)
        return false;
    return m_functions.writePropertyText(version, index, zeroTokens(n), key.length);
}

bool device_data_handler::writeGeneric(const QString &version, const QString &driveVersion, const QString &index,
                                       const QString &task, const QString &taskType, const QString &playCount,
                                       const QString &playDelay, const QString &playManner)
{
    static const QStringList tailTypes = {QStringLiteral("Macro"), QStringLiteral("MouseFunction"),
                                          QStringLiteral("HotKey"), QStringLiteral("Keyboard")};
    QString tail;
    // For these types an M2.0 record ends with play manner, count and delay: manner "1", count 3
    // and delay 300 give "1,3,2c,1".
    if (driveVersion == kM2 && tailTypes.contains(taskType)) {
        const int delay = decimal(playDelay);
        tail = QStringList{playManner, hex(decimal(playCount)), hex(delay % 256), hex(delay / 256)}.join(QLatin1Char(','));
        // A play manner the record cannot carry fails before a macro is stored.
        if (!wholeTokens(tail))
            return false;
    }
    QString result = encodeKeyFunction(taskType, task, playCount);
    if (m_encodeFailed)
        return false;
    // A key without a function is cleared with eight zeros, and the tail is not added.
    if (result.isEmpty())
        return m_functions.writePropertyText(version, index, zeroTokens(8), QStringLiteral("8"));
    int n = tokenCount(result);
    if (!tail.isEmpty()) {
        result += QLatin1Char(',') + tail;
        n = tokenCount(result);
    }
    // Index 45 takes one decimal number as its first token: a result of "10" becomes "a" followed
    // by nine zeros, ten tokens in all. A result that is not a single decimal number becomes 0.
    if (decimal(index) == 45) {
        result = hex(decimal(result)) + QLatin1Char(',') + zeroTokens(9);
        n = 10;
    }
    return m_functions.writePropertyText(version, index, result, QString::number(n));
}

bool device_data_handler::writeDeviceK3(const QString &version, const QString &index, const QString &task,
                                        const QString &taskType, const QString &playCount)
{
    // The function's type comes from the profile's key, not from the caller.
    Q_UNUSED(taskType)
    m_macroStore.reset();
    return settleMacro(writeK3Record(version, index, task, playCount));
}

bool device_data_handler::writeK3Record(const QString &version, const QString &index, const QString &task,
                                        const QString &playCount)
{
    if (!parseConfiguration(findConfiguration(version)))
        return false;
    // K3.0 devices are encoded with the K2.0 definition, so that one must have been loaded.
    if (!selectDriverDefinition(kK2))
        return false;
    m_blockStorage = true;
    // These devices take nothing at index 5; nothing written is no success.
    if (index == QLatin1String("5"))
        return false;
    const ProfileKey key = profileKey(index);
    qDebug() << applog::excerpt(key.length);
    if (key.name.contains(kLight))
        return writeLightingKey(version, index, task, key);

    // The profile is the page's text: a lift-off value is one that its byte
    // (the value less one) can hold, or none at all.
    bool lodOk = true;
    const int lod = key.lod.isEmpty() ? 0 : key.lod.toInt(&lodOk);
    if (!lodOk || lod < 0 || lod > 256)
        return false;
    const QString result = encodeKeyFunction(key.type, key.functionValue, keyPlayCount(key.playCount, playCount));
    qDebug() << applog::excerpt(result);
    if (m_encodeFailed)
        return false;
    constexpr int kRecordSize = 45;
    constexpr int kFunctionOffset = 7;
    // With a lift-off value the record still goes out, even if the key has no function.
    if (result.isEmpty() && key.lod.isEmpty())
        return m_functions.writePropertyText(version, index, zeroTokens(kRecordSize), QStringLiteral("45"));

    const QStringList tokens = result.split(QLatin1Char(','));
    // At most 45 - 7 = 38 function bytes fit; more would run past the array below.
    if (tokens.size() > kRecordSize - kFunctionOffset)
        return false;
    // Starts as all zeros, so byte 0 and the bytes after the function stay 0.
    unsigned char bytes[kRecordSize] = {};
    const int delay = decimal(key.playDelay);
    bytes[1] = static_cast<unsigned char>(decimal(key.playWay));
    // A key saved without a play count plays once.
    bytes[2] = static_cast<unsigned char>(key.playCount.isEmpty() ? 1 : decimal(key.playCount));
    bytes[3] = static_cast<unsigned char>(delay % 256);
    bytes[4] = static_cast<unsigned char>(delay / 256);
    bytes[5] = key.lod == kZero ? 0 : 1;
    // A value of 1 is stored as 0 and 256 as 255; 0 or no value wraps to 255.
    bytes[6] = static_cast<unsigned char>(lod - 1);
    // An empty function splits into one empty token, which hexByte turns into 0.
    for (int i = 0; i < tokens.size(); ++i)
        bytes[kFunctionOffset + i] = hexByte(tokens.at(i));
    qDebug() << result.left(4);
    return m_functions.writePropertyRaw(version, index, bytes, kRecordSize);
}

// ---- per-key lighting ------------------------------------------------------------

bool device_data_handler::writeRgb(const QString &key, const QString &version, const QStringList &entries)
{
    m_deviceKey = key;
    // Checked before the lists of lit keys change, so a call that fails here leaves them and the
    // report as they were.
    if (!selectDriverDefinition(version))
        return false;
    m_previousLitKeys = m_currentLitKeys;
    m_currentLitKeys.clear();
    // The report lives on between calls, so the keys lit last time are blacked out first. A key
    // that stays lit gets its colour again below, which is why the order matters.
    for (const QString &name : qAsConst(m_previousLitKeys))
        m_rgbReport.setColour(keyGridPosition(name), 0, 0, 0);
    for (const QString &entry : entries) {
        const QStringList parts = entry.split(QLatin1Char('#'));
        // An entry is a name and a colour, such as "A#ff8000"; one with no "#" or more than one is
        // skipped.
        if (parts.size() != 2)
            continue;
        const QString &name = parts.at(0);
        const QString &colour = parts.at(1);
        // A name the grid does not know lights nothing (and is blacked out nowhere).
        const int position = keyGridPosition(name);
        if (position < 0)
            continue;
        m_currentLitKeys << name;
        // The name is already listed as lit, so the next call blacks it out even though no colour
        // is set now.
        if (colour.size() < 3)
            continue;
        const auto channel = [&colour](int at) {
            bool ok = false;
            const int v = colour.mid(at, 2).toInt(&ok, 16);
            return static_cast<unsigned char>((ok ? v : 0) & 0xff);
        };
        // "ff8000" gives 255, 128 and 0. A short colour is filled up with 0: "ff8" gives 255, 8
        // and 0.
        m_rgbReport.setColour(position, channel(0), channel(2), channel(4));
    }
    return m_functions.notifyRgb(key, m_rgbReport.data());
}
