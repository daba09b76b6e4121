// Key-function and macro encoders of device_data_handler: a page's function
// type and value become a token record; a macro is stored on the device first
// and the record points to it.
#include "device/device_data_handler.h"

#include "device/macrostore.h"

namespace {

// Fills the byte places a token record leaves unused. Its "0x" prefix does not matter next to the
// bare tokens from hex(), since both are hexadecimal text.
const QString kZeroToken = QStringLiteral("0x00");
constexpr int kMacroBytes = MacroStore::MacroBytes;
// Both ends count, so 181 to 200 gives a macro twenty possible blocks.
constexpr int kFirstMacroBlock = 181;
constexpr int kLastMacroBlock = 200;

// The macro text's words.
const QString kPress = QStringLiteral("按下");
const QString kRelease = QStringLiteral("弹起");
const QString kDelay = QStringLiteral("延迟");
const QString kWheel = QStringLiteral("滚轮");
const QString kUp = QStringLiteral("上滚");
const QString kDown = QStringLiteral("下滚");
const QString kLeftButton = QStringLiteral("左键");
const QString kRightButton = QStringLiteral("右键");

const QString kKeyDown = QStringLiteral("keyDown");
const QString kKeyUp = QStringLiteral("keyUp");
const QString kMouseDown = QStringLiteral("mDown");
const QString kMouseUp = QStringLiteral("mUp");
const QString kScrollDown = QStringLiteral("ScrollDown");
const QString kScrollUp = QStringLiteral("ScrollUp");
const QString kDelayStep = QStringLiteral("delay");

// Gives lower-case digits with no prefix and no padding: 10 becomes "a" and 32 becomes "20".
QString hex(int v) { return QString::number(v, 16); }

bool isModifier(const QString &name)
{
    return name == QLatin1String("Alt") || name == QLatin1String("Ctrl") || name == QLatin1String("Shift")
        || name == QLatin1String("Win");
}

// A field missing from the value reads as a null string, which toInt() turns into 0, so callers
// need no length check of their own.
QString part(const QStringList &parts, int i) { return i < parts.size() ? parts.at(i) : QString(); }

} // namespace

// The three flags are cleared first, so they describe the latest call only. A null result has two
// meanings: with m_encodeFailed set the value could not be encoded, without it there was nothing
// to encode, as for an unknown type or a macro with no steps.
QString device_data_handler::encodeKeyFunction(const QString &type, const QString &value, const QString &count)
{
    m_macroFlag = false;
    m_singleHotkeyFlag = false;
    m_encodeFailed = false;

    if (type == QLatin1String("MouseFunction")) {
        // An empty value is let through as an empty result; only a name that was given and has no
        // code counts as a failure.
        const QString code = driverKeyCode(value);
        if (code.isEmpty() && !value.isEmpty())
            return unknownKey();
        return code;
    }

    if (type == QLatin1String("HotKey") || type == QLatin1String("Keyborad") || type == QLatin1String("Keyboard")) {
        const QStringList parts = value.split(QLatin1Char('+'), Qt::SkipEmptyParts);
        QString text;
        if (parts.size() == 1 && type == QLatin1String("HotKey")) {
            m_singleHotkeyFlag = true;
            text = driverKeyCode(parts.first());
            if (text.isEmpty())
                return unknownKey();
        } else {
            // Modifier codes are read as decimal and added into one token that must come first;
            // other keys follow in the order given. If Ctrl were coded 1, Shift 2 and the key 04,
            // the sum 3 and ",04" would make "3,04", which encodeKeyboard turns into
            // "0x02,3,04,0x00".
            int modifiers = 0;
            for (const QString &p : parts) {
                const QString code = driverKeyCode(p);
                if (code.isEmpty())
                    return unknownKey();
                if (isModifier(p))
                    modifiers += code.toInt();
                else
                    text += QLatin1Char(',') + code;
            }
            if (modifiers != 0)
                text = hex(modifiers) + text;
        }
        return encodeKeyboard(text);
    }

    if (type == QLatin1String("Macro")) {
        // Set before encoding starts, so it stays set when the macro is refused.
        m_macroFlag = true;
        return encodeMacroText(value, count);
    }

    if (type == QLatin1String("GKey")) {
        // The value has the form name|number|number. Both numbers are decimal, and one that is
        // left out is encoded as 0.
        const QStringList parts = value.split(QLatin1Char('|'), Qt::SkipEmptyParts);
        const QString code = driverKeyCode(part(parts, 0));
        if (code.isEmpty())
            return unknownKey();
        return encodeGKey(code, part(parts, 1), part(parts, 2));
    }

    if (type == QLatin1String("MultiMedia")) {
        // With block storage a six-character value is cut into three byte tokens, so "e20123"
        // becomes "e2,01,23". Other lengths, and devices with address slots, get the value
        // unchanged.
        if (m_blockStorage && value.size() == 6)
            return QStringList{value.mid(0, 2), value.mid(2, 2), value.mid(4, 2)}.join(QLatin1Char(','));
        return value;
    }

    if (type == QLatin1String("DPI")) {
        // The colour is passed on only when there are exactly four non-empty fields; otherwise
        // encodeDpi gets a null colour and falls back to white.
        const QStringList parts = value.split(QLatin1Char('|'), Qt::SkipEmptyParts);
        return encodeDpi(part(parts, 0), part(parts, 1), part(parts, 2), parts.size() == 4 ? parts.at(3) : QString());
    }

    // The two exact names have to be tested before the looser "Light" match below, which would
    // otherwise return their values unconverted. Here "ff8000" becomes "ff,80,00".
    if (type == QLatin1String("LightRGB"))
        return QStringList{value.mid(0, 2), value.mid(2, 2), value.mid(4, 2)}.join(QLatin1Char(','));
    if (type == QLatin1String("LightMode"))
        return hex(value.toInt());
    if (type.contains(QLatin1String("Light")))
        return value;
    return QString();
}

// A key the definition does not know would be written as no key at all; the
// write fails instead and the device keeps what it had.
QString device_data_handler::unknownKey()
{
    // The flag is what marks this as a failure, because a null string alone is also returned for a
    // type that has no encoding.
    m_encodeFailed = true;
    return QString();
}

// The text is a run of word(argument) items, so cutting at ")" leaves pieces such as "延迟(50".
// Press, release, delay and wheel items become named steps for encodeMacro; a piece with no "(" or
// no word before it is passed over.
QString device_data_handler::encodeMacroText(const QString &value, const QString &count)
{
    QList<MacroStep> steps;
    const QStringList parts = value.split(QLatin1Char(')'), Qt::SkipEmptyParts);
    for (const QString &p : parts) {
        const int open = p.indexOf(QLatin1Char('('));
        if (open <= 0)
            continue;
        const QString word = p.left(open).trimmed();
        const QString arg = p.mid(open + 1).trimmed();
        QString name;
        // Looked up before the word is known. Only press and release depend on the result; a delay
        // replaces it with its own number and a wheel step with a fixed text.
        QString argument = driverKeyCode(arg);
        const bool pressOrRelease = word == kPress || word == kRelease;
        // A key or button the definition cannot code fails the whole macro,
        // rather than leaving a different one on the key.
        if (pressOrRelease && argument.isEmpty())
            return unknownKey();
        if (word == kPress) {
            name = kKeyDown;
        } else if (word == kRelease) {
            name = kKeyUp;
        } else if (word == kDelay) {
            name = kDelayStep;
            argument = arg;
        }
        // The two buttons change only the step's name, from key to mouse; the code found above
        // stays as the argument.
        const bool button = arg == kLeftButton || arg == kRightButton;
        if (word == kPress && button)
            name = kMouseDown;
        else if (word == kRelease && button)
            name = kMouseUp;
        if (word == kWheel && arg == kDown) {
            name = kScrollDown;
            // encodeMacro ignores the argument of a scroll step, but it must not be empty, or the
            // check below would drop the step.
            argument = QStringLiteral("1");
        } else if (word == kWheel && arg == kUp) {
            name = kScrollUp;
            argument = QStringLiteral("1");
        }
        if (!name.isEmpty() && !argument.isEmpty())
            steps << MacroStep(name, argument);
    }
    return encodeMacro(steps, count);
}

QString device_data_handler::encodeKeyboard(const QString &text)
{
    QStringList tokens = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // A lone token is the key itself, so a zero takes the modifier's place in front of it: "04"
    // becomes "0x02,0x00,04,0x00".
    if (tokens.size() == 1)
        tokens.prepend(kZeroToken);
    tokens = padTokens(tokens, 3);
    return QStringLiteral("0x02,%1,%2,%3").arg(tokens.at(0), tokens.at(1), tokens.at(2));
}

QString device_data_handler::encodeGKey(const QString &code, const QString &a, const QString &b)
{
    return QStringLiteral("0x05,%1,%2,%3").arg(code, hex(a.toInt()), hex(b.toInt()));
}

QString device_data_handler::encodeDpi(const QString &first, const QString &x, const QString &y,
                                       const QString &colour)
{
    // DPI travels in steps of 50 and the division drops any remainder, so 1600 and 1649 both give
    // 32. When the first field is 1, y is not read and both axes take the x value.
    const QStringList xs = dpiValueTokens(x.toInt() / 50);
    const QStringList ys = first.toInt() == 1 ? xs : dpiValueTokens(y.toInt() / 50);
    // Only a full RRGGBB colour is taken; anything else lights white.
    const bool hasColour = colour.size() == 6;
    const QString ff = QStringLiteral("FF");
    return QStringList{first, xs.at(0), xs.at(1), ys.at(0), ys.at(1),
                       hasColour ? colour.mid(0, 2) : ff, hasColour ? colour.mid(2, 2) : ff,
                       hasColour ? colour.mid(4, 2) : ff}
        .join(QLatin1Char(','));
}

// The low byte comes first. 1600 DPI is step 32 and gives "20","0x00"; 16000 DPI is step 320,
// hexadecimal 140, and gives "40","1". Splitting off one leading digit relies on at most three
// digits, that is, steps up to 4095.
QStringList device_data_handler::dpiValueTokens(int value)
{
    const QString h = hex(value);
    if (value <= 255)
        return {h, kZeroToken};
    return {h.mid(1), h.left(1)};
}

// Only ever lengthens: a list that already has n tokens or more comes back as it was.
QStringList device_data_handler::padTokens(QStringList list, int n)
{
    while (list.size() < n)
        list << kZeroToken;
    return list;
}

// Each step adds three tokens, and the result is padded, stored and pointed to by the returned
// record. With one token per argument, 66 steps make 198 tokens and fit in 200; the closing count
// record takes three more, which lowers the limit to 65 steps.
QString device_data_handler::encodeMacro(const QList<MacroStep> &steps, const QString &count)
{
    QString text;
    for (const MacroStep &step : steps) {
        const QString &name = step.first;
        const QString &arg = step.second;
        if (name == kKeyDown) {
            text += QStringLiteral("0x84,%1,0x00").arg(arg);
        } else if (name == kKeyUp) {
            text += QStringLiteral("0x04,%1,0x00").arg(arg);
        } else if (name == kMouseDown) {
            text += QStringLiteral("0x81,%1,0x00").arg(arg);
        } else if (name == kMouseUp) {
            text += QStringLiteral("0x01,%1,0x00").arg(arg);
        } else if (name == kScrollDown) {
            text += QStringLiteral("0x03,0xff,0x00");
        } else if (name == kScrollUp) {
            text += QStringLiteral("0x03,0x01,0x00");
        } else if (name == kDelayStep) {
            // The delay is split into low and high byte: 300 ms is 1 * 256 + 44 and becomes
            // "0x06,2c,1".
            const int ms = arg.toInt();
            text += QStringLiteral("0x06,%1,%2").arg(hex(ms % 256), hex(ms / 256));
        }
        text += QLatin1Char(',');
    }
    // This has to come before the count is added; otherwise a macro without steps would still be
    // stored, holding nothing but its count.
    if (text.isEmpty())
        return QString();
    if (currentDriverVersion() != QLatin1String("M2.0"))
        text += QStringLiteral("0x07,%1,0x00").arg(hex(count.toInt()));

    const QStringList tokens = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Counted before padding, because the key's record carries the used length and not the full
    // 200.
    const int n = tokens.size();
    // A macro that does not fit its 200 bytes is stored nowhere, and the key
    // is not pointed at it.
    if (n > kMacroBytes) {
        m_encodeFailed = true;
        return QString();
    }
    const QString data = padTokens(tokens, kMacroBytes).join(QLatin1Char(','));
    if (m_blockStorage) {
        const QString j = storeMacroInPropertyBlocks(data);
        if (j.isNull()) {
            m_encodeFailed = true;
            return QString();
        }
        // Block number and length are both hexadecimal: a macro of 21 tokens in block 181 gives
        // "0x04,b5,15,0x00". The slot form further down puts a 0 first, so slot 3 gives
        // "0x04,0,3,15".
        return QStringLiteral("0x04,%1,%2,0x00").arg(hex(j.toInt()), hex(n));
    }
    const QString i = storeMacroInAddressSlots(data);
    if (i.isNull()) {
        m_encodeFailed = true;
        return QString();
    }
    return QStringLiteral("0x04,0,%1,%2").arg(hex(i.toInt()), hex(n));
}

// A macro goes to the first free block; a full store gives back the blocks
// no key points to any more, never one that a key's record still names.
QString device_data_handler::storeMacroInPropertyBlocks(const QString &data)
{
    QList<MacroStore::Place> places;
    for (int j = kFirstMacroBlock; j <= kLastMacroBlock; ++j)
        places << MacroStore::Place{j, j, QString()};
    m_macroStore = std::make_unique<MacroStore>(m_functions, m_deviceKey, places, MacroStore::Records::Blocks,
                                                m_keyIndex);
    const int j = m_macroStore->store(data);
    // A negative number means no place was found and becomes a null string, the failure sign
    // encodeMacro tests for. Slot 0 becomes "0", which is not null and so remains a valid place.
    return j < 0 ? QString() : QString::number(j);
}

QString device_data_handler::storeMacroInAddressSlots(const QString &data)
{
    QList<MacroStore::Place> places;
    // Text that is missing or not a number counts as 0 and leaves the list of places empty.
    const int slotCount = driverKeyLength(QStringLiteral("MacroData")).toInt();
    for (int i = 0; i < slotCount; ++i) {
        // A slot without a defined address is left out, yet later slots keep their own number i,
        // since that number is what the key's record will name.
        const QString address = driverKeyCode(QStringLiteral("Macro") + QString::number(i));
        if (!address.isEmpty())
            places << MacroStore::Place{i, -1, address};
    }
    m_macroStore = std::make_unique<MacroStore>(m_functions, m_deviceKey, places, MacroStore::Records::Slots,
                                                m_keyIndex);
    const int i = m_macroStore->store(data);
    return i < 0 ? QString() : QString::number(i);
}
