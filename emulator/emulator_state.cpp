/*
 * Keeps the emulated devices' state as JSON on disk and merges into it what several processes
 * change. Loading parses the file into a State, or builds two default devices when there is no
 * file. Memory lives in sparse 256-byte pages, and Written marks beside it record which bytes were
 * touched since the last save. A save locks the folder, reads the file again, lays the marked
 * bytes and the changed fields over it and renames a side file into place. The caller has to pass
 * as base the state the file last held, since changes to unmarked fields are found by comparing
 * with it.
 */
#include "emulator_state.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace emu {

// A byte whose page is absent reads as zero, and reading makes no page. Address 300 is offset 44
// of page 256. The range is not checked here, so out must have room for length bytes.
void Device::readMemory(std::uint32_t address, std::uint8_t *out, int length) const
{
    for (int i = 0; i < length; ++i) {
        const std::uint32_t a = address + std::uint32_t(i);
        // Each byte looks its page up anew, so a range may cross page boundaries without special
        // handling.
        const auto it = memory.find(a - a % kPageSize);
        out[i] = it == memory.end() ? 0 : it->second[a % kPageSize];
    }
}

void Device::writeMemory(std::uint32_t address, const std::uint8_t *data, int length)
{
    for (int i = 0; i < length; ++i) {
        const std::uint32_t a = address + std::uint32_t(i);
        auto it = memory.find(a - a % kPageSize);
        if (it == memory.end()) {
            // An absent page already reads as zero, so a zero needs no page. This keeps the map to
            // pages that were given some nonzero byte.
            if (data[i] == 0)
                continue;
            it = memory.emplace(a - a % kPageSize, std::array<std::uint8_t, kPageSize>{}).first;
        }
        it->second[a % kPageSize] = data[i];
    }
}

// Zeros are marked too, although writeMemory may make no page for them. Without the mark, a zero
// written here would not replace a nonzero byte that another process saved at the same address.
void Written::markMemory(std::uint32_t address, int length)
{
    for (int i = 0; i < length; ++i) {
        const std::uint32_t a = address + std::uint32_t(i);
        memory[a - a % kPageSize].set(a % kPageSize);
    }
}

// The marks only grow: a write of 4 bytes after one of 10 leaves ten marked. A length of zero
// still makes an entry for index, through which applyProperties creates the property in the file.
void Written::markProperty(int index, int length)
{
    std::vector<bool> &bytes = properties[index];
    if (bytes.size() < size_t(length))
        bytes.resize(size_t(length));
    std::fill(bytes.begin(), bytes.begin() + length, true);
}

// Forms the union of both sets of marks. Only the marks are joined; the values are taken from the
// device at the time of the save.
void Written::add(const Written &other)
{
    for (const auto &page : other.memory)
        memory[page.first] |= page.second;
    for (const auto &p : other.properties) {
        std::vector<bool> &bytes = properties[p.first];
        if (bytes.size() < p.second.size())
            bytes.resize(p.second.size());
        for (size_t i = 0; i < p.second.size(); ++i)
            if (p.second[i])
                bytes[i] = true;
    }
    wholeProperties.insert(other.wholeProperties.begin(), other.wholeProperties.end());
    reset = reset || other.reset;
}

bool Written::empty() const
{
    return memory.empty() && properties.empty() && wholeProperties.empty() && !reset;
}

// Sums the bytes modulo 2^32: the bytes ff and 02 give 257. With size zero the data is not touched
// and the sum is 0.
std::uint32_t romCheckValue(const std::uint8_t *data, std::uint32_t size)
{
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < size; ++i)
        sum += data[i];
    return sum;
}

namespace {

// A value that is no string gives no bytes, and fromHex skips characters that are not hex digits,
// so this never reports an error.
Bytes hexBytes(const QJsonValue &v)
{
    const QByteArray b = QByteArray::fromHex(v.toString().toLatin1());
    return Bytes(b.begin(), b.end());
}

QString bytesHex(const Bytes &b)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size())).toHex());
}

// Entries whose key is no decimal number from 0 to 255, or whose value is longer than kBlockSize,
// are dropped one by one; the rest of the device still loads.
std::map<int, Bytes> propertyMap(const QJsonObject &o)
{
    std::map<int, Bytes> m;
    for (auto it = o.begin(); it != o.end(); ++it) {
        bool ok = false;
        const int index = it.key().toInt(&ok);
        Bytes b = hexBytes(it.value());
        if (ok && index >= 0 && index <= 255 && b.size() <= size_t(kBlockSize))
            m[index] = std::move(b);
    }
    return m;
}

QJsonObject propertyObject(const std::map<int, Bytes> &m)
{
    QJsonObject o;
    for (const auto &p : m)
        o.insert(QString::number(p.first), bytesHex(p.second));
    return o;
}

// QString holds UTF-16 already, so the units are copied as they are, without conversion.
std::u16string u16(const QString &s)
{
    return std::u16string(reinterpret_cast<const char16_t *>(s.utf16()), size_t(s.size()));
}

QString qs(const std::u16string &s)
{
    return QString::fromUtf16(s.data(), int(s.size()));
}

// Missing or wrongly typed fields become an empty text, 0 or false, so a device always comes out
// of this. Nothing is marked as written: what was just read needs no saving.
Device deviceFrom(const QJsonObject &o)
{
    Device d;
    d.identity = o.value("identity").toString().toStdString();
    d.version = o.value("version").toString().toStdString();
    d.lastVersionNum = o.value("lastVersionNum").toString().toStdString();
    d.sn = o.value("sn").toString().toStdString();
    d.mask = o.value("mask").toString().toStdString();
    d.vid = std::uint32_t(o.value("vid").toInt());
    d.pid = std::uint32_t(o.value("pid").toInt());
    d.path = u16(o.value("path").toString());
    d.id = u16(o.value("id").toString());
    d.firmwareVersion = o.value("firmwareVersion").toInt();
    d.bootLoader = o.value("bootLoader").toBool();
    d.properties = propertyMap(o.value("properties").toObject());
    // Without "defaults" the properties just read serve as defaults, so this has to come after
    // they are parsed.
    d.defaults = o.contains("defaults") ? propertyMap(o.value("defaults").toObject()) : d.properties;
    const QJsonObject mem = o.value("memory").toObject();
    for (auto it = mem.begin(); it != mem.end(); ++it) {
        bool ok = false;
        const qlonglong address = it.key().toLongLong(&ok);
        const Bytes b = hexBytes(it.value());
        // The end is checked in 64 bits before the address is narrowed: at 16777215 one byte fits,
        // two do not. A key need not be the start of a page, since writeMemory splits the bytes
        // over pages.
        if (ok && address >= 0 && address + qlonglong(b.size()) <= kMemoryLimit)
            d.writeMemory(std::uint32_t(address), b.data(), int(b.size()));
    }
    d.rgb = hexBytes(o.value("rgb"));
    // Too long a value is cut to its limit here, whereas propertyMap drops one.
    if (d.rgb.size() > size_t(kRgbSize))
        d.rgb.resize(kRgbSize);
    d.flash = hexBytes(o.value("flash"));
    if (d.flash.size() > size_t(kFlashSize))
        d.flash.resize(kFlashSize);
    d.flashErased = o.value("flashErased").toBool();
    d.flashChecked = o.value("flashChecked").toBool();
    return d;
}

QJsonObject deviceObject(const Device &d)
{
    QJsonObject o;
    o.insert("identity", QString::fromStdString(d.identity));
    o.insert("version", QString::fromStdString(d.version));
    o.insert("lastVersionNum", QString::fromStdString(d.lastVersionNum));
    o.insert("sn", QString::fromStdString(d.sn));
    o.insert("mask", QString::fromStdString(d.mask));
    // QJsonValue has no constructor for an unsigned int, and passing one would be ambiguous;
    // qint64 holds the full range.
    o.insert("vid", qint64(d.vid));
    o.insert("pid", qint64(d.pid));
    o.insert("path", qs(d.path));
    o.insert("id", qs(d.id));
    o.insert("firmwareVersion", d.firmwareVersion);
    o.insert("bootLoader", d.bootLoader);
    o.insert("properties", propertyObject(d.properties));
    o.insert("defaults", propertyObject(d.defaults));
    QJsonObject mem;
    for (const auto &page : d.memory) {
        // A page of zeros reads the same as an absent one, so it is left out of the file.
        if (std::all_of(page.second.begin(), page.second.end(), [](std::uint8_t b) { return b == 0; }))
            continue;
        mem.insert(QString::number(page.first), bytesHex(Bytes(page.second.begin(), page.second.end())));
    }
    o.insert("memory", mem);
    o.insert("rgb", bytesHex(d.rgb));
    o.insert("flash", bytesHex(d.flash));
    o.insert("flashErased", d.flashErased);
    o.insert("flashChecked", d.flashChecked);
    return o;
}

// Properties and defaults stay empty; the caller fills the first and then copies them to the
// second.
Device makeDevice(const char *identity, const char *version, const char *sn, std::uint32_t pid,
                  const char16_t *path, const char16_t *id, int firmware)
{
    Device d;
    d.identity = identity;
    d.version = version;
    d.lastVersionNum = "01";
    d.sn = sn;
    d.mask = "01";
    d.vid = 0x258a;
    d.pid = pid;
    d.path = path;
    d.id = id;
    d.firmwareVersion = firmware;
    return d;
}

} // namespace

State defaultState()
{
    State s;
    Device kb = makeDevice("OXA K87 RGB Keyboard", "KB2101V105", "K87A00012345", 0x0049,
                           u"\\\\?\\hid#vid_258a&pid_0049&mi_01&col05#7&1a2b3c4d&0&0004#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                           u"HID\\VID_258A&PID_0049&MI_01&COL05\\7&1A2B3C4D&0&0004", 105);
    kb.properties[40] = {0x01};                       // report rate
    kb.properties[42] = {0x01, 0x04, 0x03, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00}; // lighting
    // The copy comes after the last property is set. One added below this line would disappear
    // when the device is reset to its defaults.
    kb.defaults = kb.properties;
    s.devices.push_back(kb);

    Device ms = makeDevice("OXA M6 Gaming Mouse", "MS3302V103", "M6B00067890", 0x0036,
                           u"\\\\?\\hid#vid_258a&pid_0036&mi_01&col05#7&2b3c4d5e&0&0004#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                           u"HID\\VID_258A&PID_0036&MI_01&COL05\\7&2B3C4D5E&0&0004", 103);
    ms.properties[40] = {0x01};                       // report rate
    ms.properties[48] = {0x01};                       // current DPI level
    const int dpi[5] = {400, 800, 1600, 3200, 6400};
    const std::uint8_t colour[5][3] = {{0xff, 0, 0}, {0, 0xff, 0}, {0, 0, 0xff}, {0xff, 0xff, 0}, {0xff, 0, 0xff}};
    for (int i = 0; i < 5; ++i) {
        // DPI is kept in steps of 50 and stored twice, low byte first. The fifth level, 6400,
        // gives 128, so property 54 holds 05 80 00 80 00 and then its three colour bytes.
        const int v = dpi[i] / 50;
        ms.properties[50 + i] = {std::uint8_t(i + 1), std::uint8_t(v & 0xff), std::uint8_t(v >> 8),
                                 std::uint8_t(v & 0xff), std::uint8_t(v >> 8),
                                 colour[i][0], colour[i][1], colour[i][2]};
    }
    ms.properties[42] = {0x01, 0x02, 0x03, 0x00, 0x80, 0xff, 0x04, 0x05, 0x06, 0x00}; // lighting
    ms.properties[43] = {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};                     // jitter
    ms.properties[44] = {0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};                     // sound
    ms.defaults = ms.properties;
    s.devices.push_back(ms);
    return s;
}

// The folder the client keeps its per-user files in; only a folder of this
// user's own, closed to others, is used.
std::string defaultStatePath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.cache");
    const QString folder = base + QStringLiteral("/oxaclient");
    // mkpath also succeeds when the folder is already there, so its owner and mode still have to
    // be checked below.
    if (!QDir().mkpath(folder))
        return std::string();
    const QByteArray native = QFile::encodeName(folder);
    struct stat st;
    // lstat looks at the name itself: a link to a folder is no folder here and is refused.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::string();
    // 077 covers the permissions of group and others. A folder with mode 0755 has 055 of them set
    // and is changed to 0700; one with none of them keeps its mode.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return std::string();
    return QFile::encodeName(folder + QStringLiteral("/emulator.json")).toStdString();
}

// The state is assigned only on success, so a caller's state survives a failed load. A null why
// just drops the reason.
bool loadState(const std::string &path, State &state, std::string *why)
{
    const auto fail = [why](const std::string &reason) {
        if (why)
            *why = reason;
        return false;
    };
    QFile f(QString::fromStdString(path));
    // A missing file counts as success and is not created here; the first save does that.
    if (!f.exists()) {
        state = defaultState();
        return true;
    }
    if (!f.open(QIODevice::ReadOnly))
        return fail("it cannot be opened (" + f.errorString().toStdString() + ")");
    const QByteArray text = f.readAll();
    if (text.trimmed().isEmpty())
        return fail("it is empty");
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError)
        return fail("it is no JSON (" + err.errorString().toStdString() + " at offset "
                    + std::to_string(err.offset) + ")");
    if (!doc.isObject())
        return fail("it holds no JSON object");
    const QJsonObject root = doc.object();
    State s;
    // A JSON object without "devices" loads as a state with no devices, not as the default ones.
    const QJsonArray devices = root.value("devices").toArray();
    for (const QJsonValue &v : devices) {
        if (int(s.devices.size()) == kMaxDevices)
            break;
        s.devices.push_back(deviceFrom(v.toObject()));
    }
    // The count is sent to the client in two bytes, hence the clamp: 70000 becomes 65535 and -5
    // becomes 0. Only a missing key gives -1.
    s.tableCount = root.contains("tableCount") ? std::clamp(root.value("tableCount").toInt(), 0, 0xffff) : -1;
    state = std::move(s);
    return true;
}

namespace {

QByteArray stateText(const State &state)
{
    QJsonObject root;
    QJsonArray devices;
    for (const Device &d : state.devices)
        devices.append(deviceObject(d));
    root.insert("devices", devices);
    // Leaving the key out is what brings -1 back at the next load.
    if (state.tableCount >= 0)
        root.insert("tableCount", state.tableCount);
    return QJsonDocument(root).toJson();
}

// The memory bytes ours wrote; a page that ends all zero is no page.
void applyMemory(const Device &ours, Device &into)
{
    // After a reset the whole page map is taken over, dropping what others saved in it. It already
    // holds the writes made since, so the marks below change nothing more.
    if (ours.written.reset)
        into.memory = ours.memory;
    for (const auto &marks : ours.written.memory) {
        const auto from = ours.memory.find(marks.first);
        const auto to = into.memory.find(marks.first);
        // The page is worked out in a copy, starting from the file's page or from zeros, so one
        // that ends all zero never enters the map. If ours wrote byte 3 and another process byte
        // 9, the result has both.
        std::array<std::uint8_t, kPageSize> page = to == into.memory.end() ? std::array<std::uint8_t, kPageSize>{} : to->second;
        for (int i = 0; i < kPageSize; ++i)
            if (marks.second.test(size_t(i)))
                page[size_t(i)] = from == ours.memory.end() ? 0 : from->second[size_t(i)];
        if (std::all_of(page.begin(), page.end(), [](std::uint8_t b) { return b == 0; })) {
            if (to != into.memory.end())
                into.memory.erase(to);
        } else {
            into.memory[marks.first] = page;
        }
    }
}

// The property bytes ours wrote: a write covers the first bytes of a
// property and lengthens it when it is shorter.
void applyProperties(const Device &ours, Device &into)
{
    const Written &w = ours.written;
    // The properties of ours already include what was set after the reset, so the marks need no
    // look.
    if (w.reset) {
        into.properties = ours.properties;
        return;
    }
    for (const int index : w.wholeProperties) {
        const auto from = ours.properties.find(index);
        if (from == ours.properties.end())
            into.properties.erase(index);
        else
            into.properties[index] = from->second;
    }
    for (const auto &marks : w.properties) {
        const auto from = ours.properties.find(marks.first);
        // A property taken over as a whole already contains the later byte writes to it.
        if (w.wholeProperties.count(marks.first) || from == ours.properties.end())
            continue;
        Bytes &to = into.properties[marks.first];
        // The property is lengthened but never cut: 4 bytes written over a property of 10 in the
        // file replace the first four and leave the other six.
        if (to.size() < marks.second.size())
            to.resize(marks.second.size());
        for (size_t i = 0; i < marks.second.size() && i < from->second.size(); ++i)
            if (marks.second[i])
                to[i] = from->second[i];
    }
}

// Decides for the value as a whole: if ours differs from base, ours wins, otherwise into keeps
// what another process may have saved. A value changed and then changed back counts as unchanged.
template <typename T>
void mergeValue(const T &base, const T &ours, T &into)
{
    if (!(base == ours))
        into = ours;
}

// Being a template, it gives a const Device for a const State and a changeable one otherwise. The
// first device with the path is taken, and the pointer holds only until the vector changes.
template <typename S>
auto findDevice(S &state, const std::u16string &path) -> decltype(&state.devices.front())
{
    for (auto &d : state.devices)
        if (d.path == path)
            return &d;
    return nullptr;
}

// Reads errno, so it has to run before any other call that may set it.
std::string errorText(const char *what)
{
    return std::string(what) + " (" + std::strerror(errno) + ")";
}

// The folder of a state file, and how the names of its side files begin:
// each is that prefix and six characters of mkostemp's.
struct SideNames
{
    std::string folder;
    std::string prefix;
};

// "/a/b.json" gives the folder "/a" and the prefix ".b.json."; "b.json" gives the folder ".". A
// file directly under the root needs its own case, as the text before its slash is empty.
SideNames sideNames(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {".", "." + path + "."};
    return {slash == 0 ? "/" : path.substr(0, slash), "." + path.substr(slash + 1) + "."};
}

// Side files are written only under the folder's lock: with it held, one
// that is there was left by a saver that died midway, and is a whole copy
// of a state that no one will finish.
void removeStaleSideFiles(const SideNames &names)
{
    // Cleaning up is optional: when the folder cannot be listed, the save goes on.
    DIR *dir = ::opendir(names.folder.c_str());
    if (!dir)
        return;
    const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // For state.json the name ".state.json.a1B2c3" matches and ".state.json.old" does not. The
        // length is compared first, which makes the step back of six characters valid.
        if (name.size() != names.prefix.size() + 6 || name.compare(0, names.prefix.size(), names.prefix) != 0
            || !std::all_of(name.end() - 6, name.end(), alnum))
            continue;
        struct stat st;
        // The entry itself is examined, not what a link points to, and only regular files of this
        // user are removed.
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_uid == ::geteuid())
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

// The folder of path, locked against every other saver of a file in it for
// as long as this lives. Another process's save is waited for however long
// it takes (a large file takes seconds): giving up would drop a change the
// device call already reported done. The lock ends with its holder, so a
// process that died while saving holds no one up.
class FolderLock
{
public:
    explicit FolderLock(const std::string &folder)
    {
        // The folder is locked and not the file, because each save renames a new file into place,
        // and a lock on the old one would not hold up a process that opens the new one. O_CLOEXEC
        // keeps a program started meanwhile from holding the lock on.
        m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0) {
            m_error = errorText("its folder cannot be opened");
            return;
        }
        const auto noteAt = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        bool noted = false;
        // Trying without blocking and sleeping 5 ms between tries lets the loop print its note
        // once after two seconds, which a blocking flock would not allow.
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                // The text is made before close, which may change errno.
                m_error = errorText("its folder cannot be locked");
                ::close(m_fd);
                m_fd = -1;
                return;
            }
            if (!noted && std::chrono::steady_clock::now() > noteAt) {
                std::fprintf(stderr, "emulator: waiting for another process's save in %s\n", folder.c_str());
                noted = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_locked = true;
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // ends the lock
    }
    // The constructor does not throw on failure, so this must be asked before the folder is used.
    bool locked() const { return m_locked; }
    const std::string &error() const { return m_error; }

private:
    int m_fd = -1;
    bool m_locked = false;
    std::string m_error;
};

// write may take fewer bytes than asked: if 4096 of 10000 go out, the next round starts at 4096.
// An interrupted call is repeated, and a result of zero counts as failure, so the loop cannot spin
// forever.
bool writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A side file in the same folder, renamed over path: a reader never finds
// half a state, and a link put in place of the file is replaced, never
// followed.
bool replaceFile(const std::string &path, const SideNames &names, const QByteArray &bytes, mode_t mode,
                 std::string *why)
{
    // mkostemp needs six X at the end and overwrites them in place, so side then holds the real
    // name for the rename and the unlink.
    std::string side = (names.folder == "/" ? "/" : names.folder + "/") + names.prefix + "XXXXXX";
    const int fd = ::mkostemp(&side[0], O_CLOEXEC);
    if (fd < 0) {
        *why = errorText("no side file can be made beside it");
        return false;
    }
    // mkostemp makes the file with mode 0600; fchmod gives it the wanted mode regardless of the
    // umask.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes);
    int error = errno;
    // close can report a late write error, so it is checked before the rename. An earlier error is
    // kept as the reason.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(side.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        // The calls since the failure may have changed errno, so the saved value is put back
        // before the text is made, and unlink follows after it.
        errno = error;
        *why = errorText("it cannot be written");
        ::unlink(side.c_str());
    }
    return ok;
}

} // namespace

// Serves both to bring changes into the file's state and to bring later changes into a state just
// saved. A device missing from base or into is skipped, so devices are neither added nor removed.
// The defaults, the texts and tableCount stay as into has them.
void mergeChanges(const State &base, const State &ours, State &into)
{
    for (const Device &d : ours.devices) {
        const Device *b = findDevice(base, d.path);
        Device *t = findDevice(into, d.path);
        if (!b || !t)
            continue;
        applyProperties(d, *t);
        applyMemory(d, *t);
        mergeValue(b->rgb, d.rgb, t->rgb);
        mergeValue(b->flash, d.flash, t->flash);
        mergeValue(b->bootLoader, d.bootLoader, t->bootLoader);
        mergeValue(b->flashErased, d.flashErased, t->flashErased);
        mergeValue(b->flashChecked, d.flashChecked, t->flashChecked);
        mergeValue(b->firmwareVersion, d.firmwareVersion, t->firmwareVersion);
    }
}

void addWritten(const State &from, State &into)
{
    for (Device &d : into.devices)
        if (const Device *f = findDevice(from, d.path))
            d.written.add(f->written);
}

// Neither saved nor why may be null. *saved is set only once the file has been replaced, so after
// a failure it is unchanged.
bool saveChanges(const std::string &path, const State &base, const State &ours, State *saved, std::string *why)
{
    const SideNames names = sideNames(path);
    // The lock lives until the function returns, which makes reading, merging and replacing one
    // step for other savers.
    const FolderLock lock(names.folder);
    if (!lock.locked()) {
        *why = lock.error();
        return false;
    }
    removeStaleSideFiles(names);
    // When there is no file yet, the changes are laid over base and the new file gets mode 0600.
    State file = base;
    mode_t mode = 0600;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            *why = "it is a link";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *why = "it is no regular file";
            return false;
        }
        if (st.st_uid != ::geteuid()) {
            *why = "it belongs to another user";
            return false;
        }
        // A file that cannot be parsed stops the save, so its content is not overwritten.
        if (!loadState(path, file, why))
            return false;
        mode = st.st_mode & 0777;
    } else if (errno != ENOENT) {
        *why = errorText("it cannot be looked at");
        return false;
    }
    mergeChanges(base, ours, file);
    if (!replaceFile(path, names, stateText(file), mode, why))
        return false;
    *saved = std::move(file);
    return true;
}

} // namespace emu
