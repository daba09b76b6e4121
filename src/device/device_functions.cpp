/*
 * Reads and writes device memory, by property index or by address, for callers that hold a device
 * key and pass numbers as text. A key is turned into a device path through the installed provider,
 * the numbers are checked against the block limits, and the bytes then travel in a fixed-size
 * block to the calls that take a path. Bytes read come back as a comma-separated hexadecimal list,
 * which the parse and format methods turn into values for display. The provider is the state
 * shared here, guarded by a lock, and until it is set no key is found.
 */
#include "device/device_functions.h"

#include "core/applog.h"
#include "platform/mousesettings.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Guards g_provider, which can be replaced while another thread is looking up a device.
QMutex g_providerLock;
DeviceFunctions::DeviceMapProvider g_provider;

const QString kPath = QStringLiteral("DevicePath");
const QString kId = QStringLiteral("DeviceId");

// Qt's decimal conversion; *ok tells whether the whole text was a number.
int decimal(const QString &text, bool *ok = nullptr)
{
    // Without ok, text that is not a number cannot be told from 0. Callers for whom 0 would be a
    // valid but wrong target, such as a property index, have to ask for ok.
    return text.toInt(ok, 10);
}

// Strict hexadecimal: "0x" accepted, anything that is not wholly a number is 0.
qlonglong strictHex(const QString &token)
{
    // "ff" and "0xff" both give 255, while "0xEBO" gives 0 here and not 0xEB as in leadingHex.
    bool ok = false;
    const qlonglong v = token.toLongLong(&ok, 16);
    return ok ? v : 0;
}

// strtol in base 16: leading blanks and "0x" skipped, stops at the first
// character that is no hexadecimal digit ("0xEBO" gives 0xEB).
long leadingHex(const QString &text)
{
    // The byte array needs a name of its own, because strtol reads through a pointer into it.
    const QByteArray bytes = text.toLatin1();
    return std::strtol(bytes.constData(), nullptr, 16);
}

// The highest index is itself allowed. A length may be 0 and may fill the block exactly, so loops
// that run up to a checked length stay inside a DeviceBlock.
bool validIndex(int index) { return index >= 0 && index <= devices_handler::MaxPropertyIndex; }
bool validLength(int length) { return length >= 0 && length <= devices_handler::BlockSize; }

// An address that fits the library's int and lies at or above 0.
bool toAddress(const QString &text, int *address)
{
    const long v = leadingHex(text);
    if (v < 0 || v > INT_MAX)
        return false;
    *address = int(v);
    return true;
}

// Address (leading hexadecimal) and length (decimal) of a memory block.
bool addressRange(const QString &address, const QString &length, int *a, int *n)
{
    *n = decimal(length);
    // The length is judged first; when it is out of range the address is left unset, so callers
    // use neither value after a false result.
    return validLength(*n) && toAddress(address, a);
}

// Two bytes 10 and 255 give "0x0a,0xff". The length must already be checked, as the loop indexes
// the block with it. For length 0 there is no comma to remove and the text stays empty.
QString blockText(const DeviceBlock &block, int length)
{
    QString text;
    text.reserve(length * 5);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < length; ++i) {
        text += QLatin1String("0x");
        text += QLatin1Char(digits[block[size_t(i)] >> 4]);
        text += QLatin1Char(digits[block[size_t(i)] & 0xf]);
        text += QLatin1Char(',');
    }
    text.chop(1);
    return text;
}

// A length of 0 counts as all zero, as there is no byte to say otherwise.
bool allZero(const DeviceBlock &block, int length)
{
    for (int i = 0; i < length; ++i)
        if (block[size_t(i)] != 0)
            return false;
    return true;
}

QStringList tokensOf(const QString &text)
{
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// A token that is not there reads as 0, so the parse methods turn an empty or short reply into
// zeros and need no error path.
qlonglong tokenAt(const QStringList &tokens, int i)
{
    return i < tokens.size() ? strictHex(tokens.at(i)) : 0;
}

} // namespace

void DeviceFunctions::setDeviceMapProvider(DeviceMapProvider provider)
{
    QMutexLocker lock(&g_providerLock);
    g_provider = std::move(provider);
}

DeviceInfo DeviceFunctions::lookUp(const QString &key, bool *found)
{
    DeviceMapProvider provider;
    {
        // The provider is copied under the lock and called after it is released. A slow provider
        // then blocks nobody, and one that calls setDeviceMapProvider itself does not deadlock on
        // this non-recursive mutex.
        QMutexLocker lock(&g_providerLock);
        provider = g_provider;
    }
    // With no provider set the list is empty and the key counts as not found. The entry is
    // returned by value because the list ends with this call.
    const DeviceList map = provider ? provider() : DeviceList();
    const auto it = map.constFind(key);
    if (found)
        *found = it != map.constEnd();
    return it != map.constEnd() ? it.value() : DeviceInfo();
}

DeviceList DeviceFunctions::deviceList()
{
    // Built from a new device table each time, without going through the provider that lookUp
    // uses.
    return deviceListFromTable(getDevices());
}

bool DeviceFunctions::resetDevice(const QString &key)
{
    bool found = false;
    const DeviceInfo info = lookUp(key, &found);
    if (!found)
        return false;
    return reset(info.value(kPath).toString(), 2, 0);
}

QString DeviceFunctions::readPropertyText(const QString &key, const QString &index, const QString &length, bool *ok)
{
    const QString path = lookUp(key).value(kPath).toString();
    bool indexOk = false;
    // The index must really be a number, since bad text would otherwise be read as property 0. A
    // bad length merely becomes 0 and asks for no bytes.
    const int i = decimal(index, &indexOk);
    const int n = decimal(length);
    // Set to false up front so that a refused request also reports failure; past the checks,
    // readProperty gets the same pointer.
    if (ok)
        *ok = false;
    if (!indexOk || !validIndex(i) || !validLength(n))
        return QString();
    return blockText(readProperty(path, i, n, ok), n);
}

QString DeviceFunctions::readAddressText(const QString &key, const QString &address, const QString &length, bool *ok)
{
    const QString path = lookUp(key).value(kPath).toString();
    int a = 0, n = 0;
    if (ok)
        *ok = false;
    // The two texts use different bases: "10" is 16 as an address but ten bytes as a length.
    if (!addressRange(address, length, &a, &n))
        return QString();
    return blockText(readAddress(path, a, n, ok), n);
}

QByteArray DeviceFunctions::readDpi(const QString &key, const QString &level)
{
    const int l = decimal(level);
    // Levels 0 to 4 stand for properties 50 to 54, so level 2 reads property 52. Any other number
    // is taken as the property index itself.
    const QString index = l >= 0 && l <= 4 ? QString::number(50 + l) : level;
    const QStringList xy = parseDpiValues(readPropertyText(key, index, QStringLiteral("8")));
    QJsonObject o;
    o.insert(QStringLiteral("DpiXVal"), xy.at(0));
    o.insert(QStringLiteral("DpiYVal"), xy.at(1));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool DeviceFunctions::notifyRgb(const QString &key, const unsigned char *report)
{
    bool found = false;
    const DeviceInfo info = lookUp(key, &found);
    if (!found)
        return false;
    return notifyRgbDevice(info.value(kPath).toString(), report);
}

// Out-of-range requests count as not empty, so that nothing is written there.
bool DeviceFunctions::isPropertyBlockEmpty(const QString &key, int index, int length, bool *ok)
{
    const QString path = lookUp(key).value(kPath).toString();
    if (ok)
        *ok = false;
    // Returns false with ok still false, so a caller can tell a refused request from a block that
    // was read and holds data.
    if (!validIndex(index) || !validLength(length))
        return false;
    return allZero(readProperty(path, index, length, ok), length);
}

bool DeviceFunctions::writePropertyHex(const QString &key, int index, int length, const QString &tokens)
{
    return writeHexProperty(lookUp(key).value(kPath).toString(), index, length, tokens);
}

bool DeviceFunctions::writeHexProperty(const QString &path, int index, int length, const QString &tokens)
{
    // Empty parts are kept, so "1,,2" counts as three tokens and its middle byte is written as 0.
    // Empty text still counts as one token, which means a length of 0 never matches.
    const QStringList parts = tokens.split(QLatin1Char(','));
    if (parts.size() != length || !validIndex(index) || !validLength(length))
        return false;
    DeviceBlock block{};
    // Only the low byte of each token is kept, so "1ff" is written as ff. The checks above keep
    // the loop inside both the token list and the block.
    for (int i = 0; i < length; ++i)
        block[size_t(i)] = static_cast<unsigned char>(strictHex(parts.at(i)) & 0xff);
    return writeProperty(path, block, index, length);
}

bool DeviceFunctions::clearPropertyBlock(const QString &key, int index, int length)
{
    const QString path = lookUp(key).value(kPath).toString();
    if (!validIndex(index) || !validLength(length))
        return false;
    // A block is cleared by writing zero bytes over it, which is the state isPropertyBlockEmpty
    // looks for.
    return writeProperty(path, DeviceBlock{}, index, length);
}

bool DeviceFunctions::clearAddressBlock(const QString &key, const QString &address, const QString &length)
{
    const QString path = lookUp(key).value(kPath).toString();
    int a = 0, n = 0;
    if (!addressRange(address, length, &a, &n))
        return false;
    return writeAddress(path, DeviceBlock{}, a, n);
}

bool DeviceFunctions::writeAddressHex(const QString &key, const QString &address, const QString &length,
                                      const QString &tokens)
{
    const QString path = lookUp(key).value(kPath).toString();
    const int n = decimal(length);
    const QStringList parts = tokens.split(QLatin1Char(','));
    int a = 0;
    if (parts.size() != n || !validLength(n) || !toAddress(address, &a))
        return false;
    DeviceBlock block{};
    // Tokens are read leniently here: "0xEBO" is written as eb, where writeHexProperty would write
    // 0.
    for (int i = 0; i < n; ++i)
        block[size_t(i)] = static_cast<unsigned char>(leadingHex(parts.at(i)) & 0xff);
    return writeAddress(path, block, a, n);
}

bool DeviceFunctions::isAddressBlockEmpty(const QString &key, const QString &address, const QString &length,
                                          bool *ok)
{
    const QString path = lookUp(key).value(kPath).toString();
    int a = 0, n = 0;
    if (ok)
        *ok = false;
    if (!addressRange(address, length, &a, &n))
        return false;
    return allZero(readAddress(path, a, n, ok), n);
}

bool DeviceFunctions::writePropertyText(const QString &key, const QString &index, const QString &tokens,
                                        const QString &length)
{
    bool found = false;
    const DeviceInfo info = lookUp(key, &found);
    if (!found)
        return false;
    qDebug() << info.value(kPath).toString();
    bool indexOk = false;
    const int i = decimal(index, &indexOk);
    const int n = decimal(length);
    if (tokens.split(QLatin1Char(',')).size() != n)
        return false;
    qDebug() << info.value(kId).toString();
    // Refused here because writeHexProperty gets the index as a number and could not tell bad text
    // from a real 0. The range checks are left to it.
    if (!indexOk)
        return false;
    return writeHexProperty(info.value(kPath).toString(), i, n, tokens);
}

bool DeviceFunctions::writePropertyRaw(const QString &key, const QString &index, const unsigned char *bytes,
                                       int length)
{
    bool found = false;
    const DeviceInfo info = lookUp(key, &found);
    if (!found)
        return false;
    bool indexOk = false;
    const int i = decimal(index, &indexOk);
    if (!indexOk || !validIndex(i) || !validLength(length) || (length > 0 && !bytes))
        return false;
    // Starts zeroed, so bytes beyond the given length are 0. The copy is skipped for length 0,
    // where bytes may be null, because memcpy must not be given a null pointer.
    DeviceBlock block{};
    if (length > 0)
        std::memcpy(block.data(), bytes, size_t(length));
    return writeProperty(info.value(kPath).toString(), block, i, length);
}

QString DeviceFunctions::hexTokenToDecimal(const QString &token)
{
    // Takes a single token: "0x1f" gives "31", and empty text from a failed read gives "0".
    return QString::number(strictHex(token));
}

QStringList DeviceFunctions::parseDpiValues(const QString &text)
{
    // The second and fourth tokens hold x and y in steps of 50, so "1,20,0x00,20" gives 1600 for
    // both.
    const QStringList tokens = tokensOf(text);
    return {QString::number(tokenAt(tokens, 1) * 50), QString::number(tokenAt(tokens, 3) * 50)};
}

QString DeviceFunctions::formatLightValue(const QString &text)
{
    // Nine tokens become seven fields: three decimal numbers, tokens 3 to 5 joined into one
    // hexadecimal field, then three more decimal numbers.
    const QStringList t = tokensOf(text);
    QStringList fields;
    for (int i = 0; i < 3; ++i)
        fields << QString::number(tokenAt(t, i));
    fields << QString::number(tokenAt(t, 3), 16) + QString::number(tokenAt(t, 4), 16)
                  + QString::number(tokenAt(t, 5), 16);
    for (int i = 6; i < 9; ++i)
        fields << QString::number(tokenAt(t, i));
    return fields.join(QLatin1Char(','));
}

QString DeviceFunctions::formatSoundValue(const QString &text)
{
    const QStringList t = tokensOf(text);
    return QString::number(tokenAt(t, 0)) + QLatin1Char(',') + QString::number(tokenAt(t, 1));
}

QString DeviceFunctions::mouseConfig(const QString &key)
{
    static const int accelRows[10] = {0, 1, 4, 6, 3, 5, 8, 9, 2, 7}; // third value of each read-back row
    static const int clickRows[10] = {970, 890, 780, 650, 550, 480, 410, 340, 270, 200};

    // The level has to be read first, because it decides which property holds the DPI values:
    // level 3 leads to property 53.
    const QString levelText = readPropertyText(key, QStringLiteral("48"), QStringLiteral("1"));
    const int level = hexTokenToDecimal(levelText).toInt();
    const QString dpiIndex = level >= 0 && level <= 4 ? QString::number(50 + level) : QString::number(level);
    const QString rateText = readPropertyText(key, QStringLiteral("40"), QStringLiteral("1"));
    const QString dpiText = readPropertyText(key, dpiIndex, QStringLiteral("8"));
    const QString lightText = readPropertyText(key, QStringLiteral("42"), QStringLiteral("10"));
    const QString jitterText = readPropertyText(key, QStringLiteral("43"), QStringLiteral("10"));
    const QString soundText = readPropertyText(key, QStringLiteral("44"), QStringLiteral("10"));

    MouseSettings *settings = mouseSettings();
    int accel[3] = {0, 0, 0};
    // Reset after a failed call in case some values were already filled in; a third value of 0
    // then selects row 0.
    if (!settings->acceleration(accel))
        accel[0] = accel[1] = accel[2] = 0;
    int accelRow = 0;
    // Each value from 0 to 9 occurs once in the table, so one row at most matches: a third value
    // of 6 gives row 3.
    for (int row = 0; row < 10; ++row) {
        if (accelRows[row] == accel[2]) {
            accelRow = row;
            break;
        }
    }
    int chars = 0;
    settings->wheelScrollChars(chars);
    // The starting value stands if the call does not set it, and halving it below then reports 5.
    // The scroll values are preset for the same reason.
    int speed = 10;
    settings->speed(speed);
    const int clickTime = settings->doubleClickTime();
    int clickRow = 5;
    // Only an exact time matches: 650 ms gives row 3, while 500 ms is not in the table and leaves
    // the preset row 5.
    for (int row = 0; row < 10; ++row) {
        if (clickRows[row] == clickTime) {
            clickRow = row;
            break;
        }
    }
    int lines = 3;
    settings->wheelScrollLines(lines);

    const QStringList xy = parseDpiValues(dpiText);
    // Fields are joined as name:value with commas, but lightVal and soundVal contain commas
    // themselves, so a reader has to go by the names and cannot simply split the text at commas.
    const QString text = QStringLiteral("reporVal:") + hexTokenToDecimal(rateText)
        + QStringLiteral(",curDpi:") + hexTokenToDecimal(levelText)
        + QStringLiteral(",DpiXVal:") + xy.at(0)
        + QStringLiteral(",DpiYVal:") + xy.at(1)
        + QStringLiteral(",lightVal:") + formatLightValue(lightText)
        + QStringLiteral(",jittersVal:") + formatJitterValue(jitterText)
        + QStringLiteral(",soundVal:") + formatSoundValue(soundText)
        + QStringLiteral(",defaultMouseAccel:") + QString::number(accelRow)
        + QStringLiteral(",defaultScrollLinesX:") + QString::number(chars)
        + QStringLiteral(",defaultMouseSpeed:") + QString::number(speed / 2)
        + QStringLiteral(",defaultMouseDoubleClick:") + QString::number(clickRow)
        + QStringLiteral(",defaultScrollLinesY:") + QString::number(lines);
    if (applog::minLevel() <= 0)
        APP_LOG(text);
    return text;
}
