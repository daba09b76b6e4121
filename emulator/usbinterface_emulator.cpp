// Emulated USB interface library: the exports the client resolves by name,
// over up to 20 emulated devices, plus control exports for tests.
#include "emulator_exports.h"
#include "emulator_state.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

// C linkage keeps the names unmangled, so they can be looked up as written, and default visibility
// exports them even in a build that hides symbols.
#define EMU_EXPORT extern "C" __attribute__((visibility("default")))

using namespace emu;

namespace {

// Two bytes for the count and 20 entries of 2105 bytes: 2 + 20 * 2105 = 42102.
[[maybe_unused]] constexpr int kTableSize = 42102; // unused in a variant without "dcDevices"
// The last field of an entry starts at 1595 and takes up to 255 units of two bytes, which ends at
// 2105.
[[maybe_unused]] constexpr int kEntrySize = 2105;
constexpr size_t kLogLimit = 100000;
// A change reaches the state file this long after it (plus the write itself).
constexpr auto kSaveDelay = std::chrono::milliseconds(100);

// Lock order: saveLock before lock.
struct Emulator
{
    std::mutex lock; // the state and everything else below, except the saver's own members
    State state;
    State base;            // what the state file held when it was last read or written
    std::string statePath; // empty: nothing is kept
    bool keepFile = false; // the file could not be read: it is left as it is
    bool dirty = false;
    bool unsaved = false; // the last save failed: the next one, at the latest the exit's, tries again
    // The time of the first change that no save has taken yet, not of the latest one.
    std::chrono::steady_clock::time_point dirtySince{};
    // Export -> calls still to fail; -1 fails them until it is cleared.
    std::map<std::string, int> failures;
    std::map<std::string, int> failAt; // export -> calls until the one that fails
    std::vector<std::string> log;
    std::map<std::string, int> counts;

    std::condition_variable changedCondition; // with lock: dirty or stopping
    bool stopping = false;
    std::mutex saveLock; // one file write at a time, each from a newer copy
    std::thread saver;

    Emulator()
    {
        // The state is loaded before the thread starts, so no lock is needed yet. The thread uses
        // the other members, which are all constructed by then.
        reload();
        saver = std::thread([this] { saveLoop(); });
    }

    // The caller holds lock, except in the constructor, where no other thread knows the object.
    // Changes not saved yet are dropped, along with injected failures, the log and the counts.
    // Gives the number of devices, or -1 for a file that cannot be read.
    int reload()
    {
        const char *env = std::getenv("OXA_EMULATOR_STATE");
        // A variable that is set but empty counts as unset.
        statePath = env && *env ? env : defaultStatePath();
        failures.clear();
        failAt.clear();
        log.clear();
        counts.clear();
        dirty = false;
        unsaved = false;
        keepFile = false;
        // base needs no value here, since saveNow does nothing without a path.
        if (statePath.empty()) {
            state = defaultState();
            return int(state.devices.size());
        }
        std::string why;
        if (!loadState(statePath, state, &why)) {
            std::fprintf(stderr, "emulator: state file %s was not read, so there are no devices: %s\n",
                         statePath.c_str(), why.c_str());
            // Both states are emptied, and keepFile stops even a forced save, so the unreadable
            // file stays as it is until a reload succeeds.
            state = State();
            base = State();
            keepFile = true;
            return -1;
        }
        base = state;
        return int(state.devices.size());
    }

    // Called with lock held; the saver writes the file shortly after.
    void changed()
    {
        // While dirty is set, dirtySince stays at the first change, so a steady stream of changes
        // cannot put the save off. Changes at 0, 60 and 90 ms are due together at 100 ms.
        if (statePath.empty() || dirty)
            return;
        dirty = true;
        dirtySince = std::chrono::steady_clock::now();
        changedCondition.notify_one();
    }

    // Writes the changes of a copy of the state, taken under lock, outside
    // of it, together with what other processes saved in the file; unless
    // forced, only when there is a change that no write has taken yet. What
    // the others saved is taken in.
    bool saveNow(bool force)
    {
        // Held through the file write, so a second saver waits and then copies a state that
        // includes the result of this one.
        std::lock_guard<std::mutex> s(saveLock);
        State copy, from;
        std::string path;
        {
            std::lock_guard<std::mutex> g(lock);
            if (statePath.empty() || keepFile || (!force && !dirty && !unsaved))
                return false;
            // The copy has to be made before the marks are cleared below, as it carries them to
            // the save. dirty is cleared under the same lock, so a change made afterwards sets it
            // again and gets its own save.
            copy = state;
            from = base;
            path = statePath;
            dirty = false;
            for (Device &d : state.devices)
                d.written = Written();
        }
        State saved;
        std::string why;
        // lock is not held here, so device calls go on while the file is written or another
        // process is waited for.
        if (!saveChanges(path, from, copy, &saved, &why)) {
            std::fprintf(stderr, "emulator: state file %s was not saved: %s\n", path.c_str(), why.c_str());
            std::lock_guard<std::mutex> g(lock);
            // base stays as it was, so changed fields are found again next time, and the marks are
            // joined to those made meanwhile. dirty is not set, so the saver does not repeat a
            // failing write on its own; the next change, a forced save or the exit does.
            unsaved = true;
            addWritten(copy, state); // still to be saved
            return false;
        }
        std::lock_guard<std::mutex> g(lock);
        unsaved = false;
        State now = saved;
        // Here the copy is the base: only what differs between it and the live state happened
        // during the write, and just that goes over what the file now holds.
        mergeChanges(copy, state, now); // what changed while the file was written
        addWritten(state, now);          // and is still to be saved
        // The device list becomes the file's, so a Device pointer obtained earlier is no longer
        // valid. From here on state differs from base only in what is still to be saved.
        state = std::move(now);
        base = std::move(saved);
        return true;
    }

    void saveLoop()
    {
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            // The wait releases lock while it sleeps, and the condition is checked again on
            // waking, so a change made before the wait began is not missed.
            changedCondition.wait(g, [this] { return stopping || dirty; });
            // Changes that follow within the delay go into the same write.
            changedCondition.wait_until(g, dirtySince + kSaveDelay, [this] { return stopping; });
            // The loop ends without saving even when dirty is set; shutdown does the last save
            // after the join.
            if (stopping)
                return;
            // saveNow takes saveLock and then lock. Keeping lock here would make this thread wait
            // for itself, as std::mutex is not recursive.
            g.unlock();
            saveNow(false);
            g.lock();
        }
    }

    // At exit: the saver ends and whatever it had not written yet is written.
    // The emulator itself stays, so that a call from a thread still running
    // finds it whole.
    void shutdown()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            // A second call finds stopping set and does nothing.
            if (stopping)
                return;
            stopping = true;
        }
        changedCondition.notify_all();
        // Joined without holding lock, since the saver needs it to wake up and end.
        if (saver.joinable())
            saver.join();
        saveNow(false);
    }

    // Records the call; false when a failure was injected for this export.
    bool enter(const char *name, const std::string &detail)
    {
        // The caller holds lock. When the log is full, calls are no longer listed but are still
        // counted.
        if (log.size() < kLogLimit)
            log.push_back(std::string(name) + (detail.empty() ? "" : " ") + detail);
        ++counts[name];
        const auto at = failAt.find(name);
        // With 3 set, the next two calls bring it to 2 and 1, and the third reaches 0 and fails.
        // This comes before the failure counter, so a call failed here does not use up one of its
        // failures.
        if (at != failAt.end() && --at->second == 0) {
            failAt.erase(at);
            return false;
        }
        auto it = failures.find(name);
        if (it == failures.end())
            return true;
        // A count of 2 fails two calls and is then removed. -1 is not counted down, so it fails
        // every call until it is cleared.
        if (it->second > 0 && --it->second == 0)
            failures.erase(it);
        return false;
    }

    // Compares the whole text, including case, with the path and the id. Null or empty text finds
    // nothing. The pointer is good only while lock is held, because a save replaces the device
    // list.
    Device *find(const char16_t *pathOrId)
    {
        if (!pathOrId || !*pathOrId)
            return nullptr;
        const std::u16string key(pathOrId);
        for (Device &d : state.devices)
            if (d.path == key || d.id == key)
                return &d;
        return nullptr;
    }
};

// Lets the code run at exit see whether an emulator was made, without making one.
std::atomic<Emulator *> g_emulator{nullptr};

// Made on first use and never destroyed: threads may call in until the
// process ends.
Emulator &emulator()
{
    // The language runs this initialiser once even when several threads arrive together. Only a
    // pointer is static, so no destructor runs for the object at exit.
    static Emulator *e = [] {
        auto *made = new Emulator;
        g_emulator.store(made);
        return made;
    }();
    return *e;
}

// Runs when the library is finalised with the process.
struct ExitSave
{
    ~ExitSave()
    {
        // Null means that no call needed the emulator, so there is no thread to end and nothing to
        // save.
        if (Emulator *e = g_emulator.load())
            e->shutdown();
    }
} g_exitSave;

// Makes the text for the log; null gives an empty one. U+00E9 becomes the two bytes c3 a9.
std::string utf8(const char16_t *text)
{
    std::string out;
    if (!text)
        return out;
    for (const char16_t *p = text; *p; ++p) {
        const char16_t c = *p;
        if (c < 0x80)
            out += char(c);
        else if (c < 0x800) {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        } else {
            out += char(0xe0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// Only A to Z change, whatever the locale, which is enough for the ids compared here.
[[maybe_unused]] std::u16string lower(std::u16string s)
{
    for (char16_t &c : s)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return s;
}

// Text longer than the field is cut, and shorter text leaves the rest untouched, so the caller
// clears the table first. Text that fills the field gets no terminator.
[[maybe_unused]] void putText(std::uint8_t *field, size_t size, const std::string &text)
{
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// Writes at most 255 units, low byte first: the letter H becomes 48 00. The rest of the field is
// left as it is.
[[maybe_unused]] void putWide(std::uint8_t *field, const std::u16string &text)
{
    const size_t units = std::min<size_t>(255, text.size());
    for (size_t i = 0; i < units; ++i) {
        field[2 * i] = std::uint8_t(text[i] & 0xff);
        field[2 * i + 1] = std::uint8_t(text[i] >> 8);
    }
}

// Low byte first: 0x258a becomes 8a 25 00 00.
[[maybe_unused]] void putU32(std::uint8_t *field, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        field[i] = std::uint8_t(v >> (8 * i));
}

// As many leading bytes as fit; an empty source copies nothing (its data
// pointer may be null).
void copyOut(unsigned char *out, int capacity, const Bytes &from)
{
    // A negative capacity counts as zero, as it would otherwise become a huge size_t.
    const size_t n = std::min<size_t>(size_t(std::max(capacity, 0)), from.size());
    if (out && n > 0)
        std::memcpy(out, from.data(), n);
}

bool validBlock(int length) { return length >= 0 && length <= kBlockSize; }

// The sum is made in 64 bits, so an address near the largest int cannot overflow. A range may end
// exactly at kMemoryLimit.
bool validRange(int address, int length)
{
    return address >= 0 && validBlock(length) && std::int64_t(address) + length <= kMemoryLimit;
}

} // namespace

// ---- device exports -------------------------------------------------------

#ifndef OXA_EMU_OMIT_dcDevices
EMU_EXPORT int dcDevices(std::uint8_t *table, const std::uint16_t *filter)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    // enter is called first, so that a call with a null table is still logged and counted.
    if (!e.enter("dcDevices", "") || !table)
        return 0;
    // Only the vendor-defined pages the client asks for are listed.
    if (!filter || !(filter[0] == 1 && (filter[1] == 0xffa0 || filter[1] == 0xffaa)))
        return 0;
    // The caller's table must hold all 42102 bytes. Clearing it ends short texts with zeros and
    // empties the unused entries; a refused call leaves the table untouched.
    std::memset(table, 0, kTableSize);
    const int n = int(e.state.devices.size());
    // A tableCount from the file can make the reported count differ from the entries filled in:
    // 300 is sent as 2c 01, while entries are written only for devices that exist.
    const int count = e.state.tableCount >= 0 ? e.state.tableCount : n;
    table[0] = std::uint8_t(count & 0xff);
    table[1] = std::uint8_t(count >> 8);
    for (int i = 0; i < n && i < kMaxDevices; ++i) {
        const Device &d = e.state.devices[size_t(i)];
        std::uint8_t *entry = table + 2 + kEntrySize * i;
        // Offsets are from the start of the entry; the second entry begins at 2 + 2105 = 2107.
        // Byte 54 and bytes 81 to 1084 of an entry stay zero.
        putText(entry + 0, 40, d.identity);
        putText(entry + 40, 14, d.version);
        putText(entry + 55, 2, d.lastVersionNum);
        putText(entry + 57, 14, d.sn);
        putText(entry + 71, 2, d.mask);
        putU32(entry + 73, d.vid);
        putU32(entry + 77, d.pid);
        putWide(entry + 1085, d.path);
        putWide(entry + 1595, d.id);
    }
    return 1;
}
#endif

#ifndef OXA_EMU_OMIT_dcReadProperty
// A device in the boot loader refuses this call, as it does the other property, memory and RGB
// calls.
EMU_EXPORT int dcReadProperty(const char16_t *path, std::uint8_t *block, std::uint8_t index, int length)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.enter("dcReadProperty", utf8(path) + " index=" + std::to_string(index) + " length=" + std::to_string(length)))
        return 0;
    Device *d = e.find(path);
    if (!d || !block || !validBlock(length) || d->bootLoader)
        return 0;
    // An absent property still counts as success and leaves block untouched; a shorter one fills
    // only its first bytes. The caller has to clear block to tell.
    const auto it = d->properties.find(index);
    if (it != d->properties.end())
        copyOut(block, length, it->second);
    return 1;
}
#endif

#ifndef OXA_EMU_OMIT_dcWriteProperty
EMU_EXPORT int dcWriteProperty(const char16_t *path, const std::uint8_t *block, std::uint8_t index, int length)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.enter("dcWriteProperty", utf8(path) + " index=" + std::to_string(index) + " length=" + std::to_string(length)))
        return 0;
    Device *d = e.find(path);
    if (!d || !block || !validBlock(length) || d->bootLoader)
        return 0;
    Bytes &p = d->properties[index];
    // Only lengthens: writing 4 bytes to a property of 10 keeps the last six.
    if (p.size() < size_t(length))
        p.resize(size_t(length));
    // A new property of length zero may have a null data pointer, which memcpy must not get.
    if (length > 0)
        std::memcpy(p.data(), block, size_t(length));
    // Data and mark change under one lock, so a save never copies one without the other.
    d->written.markProperty(index, length);
    e.changed();
    return 1;
}
#endif

#ifndef OXA_EMU_OMIT_dcReadAddress
EMU_EXPORT int dcReadAddress(const char16_t *path, std::uint8_t *block, int address, int length)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.enter("dcReadAddress", utf8(path) + " address=" + std::to_string(address) + " length=" + std::to_string(length)))
        return 0;
    Device *d = e.find(path);
    if (!d || !block || !validRange(address, length) || d->bootLoader)
        return 0;
    // validRange has ruled out a negative address, so the conversion keeps its value. Bytes never
    // written come back as zero.
    d->readMemory(std::uint32_t(address), block, length);
    return 1;
}
#endif

#ifndef OXA_EMU_OMIT_dcWriteAddress
EMU_EXPORT int dcWriteAddress(const char16_t *path, const std::uint8_t *block, int address, int length)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.enter("dcWriteAddress", utf8(path) + " address=" + std::to_string(address) + " length=" + std::to_string(length)))
        return 0;
    Device *d = e.find(path);
    if (!d || !block || !validRange(address, length) || d->bootLoader)
        return 0;
    d->writeMemory(std::uint32_t(address), block, length);
    // writeMemory does not mark, because loading uses it too. Without this line the write would
    // show in this process but never reach the file.
    d->written.markMemory(std::uint32_t(address), length);
    e.changed();
    return 1;
}
#endif

#ifndef OXA_EMU_OMIT_dcNotifyRGBDevice
EMU_EXPORT int dcNotifyRGBDevice(const char16_t *path, const std::uint8_t *report, int length)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.enter("dcNotifyRGBDevice", utf8(path) + " length=" + std::to_string(length)))
        return 0;
    Device *d = e.find(path);
    // Only a full report of 1024 bytes is taken, and it replaces the previous one. It needs no
    // mark: a save finds it by comparing with base.
    if (!d || !report || length != kRgbSize || d->bootLoader)
        return 0;
    d->rgb.assign(report, report + length);
    e.changed();
    return 1;
}
#endif

#ifndef OXA_EMU_OMIT_Reset
// a = 2: restore the device's default properties; a = 1: enter the boot loader.
EMU_EXPORT int Reset(const char16_t *pathOrId, std::uint8_t a, std::uint8_t b)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.enter("Reset", utf8(pathOrId) + " a=" + std::to_string(a) + " b=" + std::to_string(b)))
        return 0;
    Device *d = e.find(pathOrId);
    // The device may be named by its path or by its id. Any b other than zero is refused.
    if (!d || b != 0)
        return 0;
    if (a == 2 && !d->bootLoader) {
        d->properties = d->defaults;
        d->memory.clear();
        // Earlier marks are dropped, since reset makes the save take over all properties and
        // memory. Writes after this are marked afresh.
        d->written = Written();
        d->written.reset = true;
    } else if (a == 1) {
        // Also accepted by a device already in the boot loader, where it starts the update over:
        // the flash must be erased again before it can be written.
        d->bootLoader = true;
        d->flashErased = false;
        d->flashChecked = false;
    } else {
        return 0;
    }
    e.changed();
    return 1;
}
#endif

#ifndef OXA_EMU_OMIT_BootLoader
// Only its presence matters to the client.
EMU_EXPORT int BootLoader(const char16_t *) { return 0; }
#endif

#ifndef OXA_EMU_OMIT_DeviceExist
EMU_EXPORT int DeviceExist(const char16_t *vidPid, const char16_t *text)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.enter("DeviceExist", utf8(vidPid) + " " + utf8(text)) || !vidPid)
        return 0;
    // Both texts are compared in lower case, so the caller's spelling of the hex digits does not
    // matter.
    const std::u16string want = lower(vidPid);
    // One id is known here. A text that is given must contain it; a null text is not checked.
    if (want != u"vid_258a&pid_ff12" || (text && lower(text).find(want) == std::u16string::npos))
        return 0;
    // Any device in the boot loader gives a yes, as the arguments do not say which one is meant.
    for (const Device &d : e.state.devices)
        if (d.bootLoader)
            return 1;
    return 0;
}
#endif

#ifndef OXA_EMU_OMIT_EraseRom
// An update runs Reset with a = 1, EraseRom, WriteRom, CheckRom and dcUpdateVersion in this order,
// each relying on the flags the earlier ones set.
EMU_EXPORT int EraseRom(const char16_t *path)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.enter("EraseRom", utf8(path)))
        return 0;
    Device *d = e.find(path);
    if (!d || !d->bootLoader)
        return 0;
    d->flash.clear();
    d->flashErased = true;
    d->flashChecked = false;
    e.changed();
    return 1;
}
#endif

#ifndef OXA_EMU_OMIT_WriteRom
EMU_EXPORT int WriteRom(const char16_t *path, const std::uint8_t *block, int length, int offset)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.enter("WriteRom", utf8(path) + " length=" + std::to_string(length) + " offset=" + std::to_string(offset)))
        return 0;
    Device *d = e.find(path);
    if (!d || !block || !d->bootLoader || !d->flashErased || !validBlock(length) || offset < 0
        || std::int64_t(offset) + length > kFlashSize)
        return 0;
    // Blocks may arrive in any order, and a gap is filled with zeros: 2048 bytes at offset 2048 in
    // an empty flash make it 4096 long. The check above keeps the sum within kFlashSize.
    if (d->flash.size() < size_t(offset + length))
        d->flash.resize(size_t(offset + length));
    if (length > 0)
        std::memcpy(d->flash.data() + offset, block, size_t(length));
    // New content makes an earlier check worthless, so CheckRom has to run again before the
    // version can be updated.
    d->flashChecked = false;
    e.changed();
    return 1;
}
#endif

#ifndef OXA_EMU_OMIT_CheckRom
// Gives 0 for success and 1 for failure, the reverse of the other device exports, so an injected
// failure also returns 1.
EMU_EXPORT int CheckRom(const char16_t *path, std::uint32_t size, std::uint32_t check)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.enter("CheckRom", utf8(path) + " size=" + std::to_string(size) + " check=" + std::to_string(check)))
        return 1;
    Device *d = e.find(path);
    // size must equal the length written so far, so a flash that is incomplete fails before any
    // sum is made.
    if (!d || !d->bootLoader || !d->flashErased || size == 0 || size != d->flash.size()
        || romCheckValue(d->flash.data(), size) != check)
        return 1;
    d->flashChecked = true;
    e.changed();
    return 0;
}
#endif

#ifndef OXA_EMU_OMIT_dcUpdateVersion
EMU_EXPORT int dcUpdateVersion(const char16_t *path, int a, int b)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.enter("dcUpdateVersion", utf8(path) + " a=" + std::to_string(a) + " b=" + std::to_string(b)))
        return 0;
    Device *d = e.find(path);
    // Only a = 2 with b = 17 is accepted, and only after a successful CheckRom.
    if (!d || !d->bootLoader || !d->flashChecked || a != 2 || b != 17)
        return 0;
    ++d->firmwareVersion;
    d->bootLoader = false;
    // The flash content stays readable, but the cleared flags make the next update start with an
    // erase.
    d->flashErased = false;
    d->flashChecked = false;
    e.changed();
    return 1;
}
#endif

// Exports the client resolves but never calls.
EMU_EXPORT int Open_vidpid(int, int) { return 0; }
// These do not pass through enter, so they are neither logged nor counted and no failure can be
// injected.
EMU_EXPORT int ColseHandler(void *) { return 0; }
EMU_EXPORT int DeviceData(const char16_t *, std::uint8_t *, int) { return 0; }
EMU_EXPORT int Notify(const char16_t *, int) { return 0; }

// ---- control exports ------------------------------------------------------

namespace {
// device is the position in the device list; one out of range gives null. The caller holds lock
// for as long as it uses the pointer.
Device *deviceAt(Emulator &e, int device)
{
    return device >= 0 && device < int(e.state.devices.size()) ? &e.state.devices[size_t(device)] : nullptr;
}

} // namespace

// A save in progress ends first, so that it cannot overwrite the file read here.
EMU_EXPORT int emu_reset()
{
    Emulator &e = emulator();
    // saveLock comes first, the same order as in saveNow; the reverse could leave two threads
    // waiting for each other.
    std::lock_guard<std::mutex> s(e.saveLock);
    std::lock_guard<std::mutex> g(e.lock);
    return e.reload();
}

// Saves at once even without a change, which also takes in what other processes saved. Gives 0
// when there is no path, when the file could not be read at load, or when the save failed.
EMU_EXPORT int emu_flush()
{
    return emulator().saveNow(true) ? 1 : 0;
}

EMU_EXPORT int emu_deviceCount()
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    return int(e.state.devices.size());
}

// Gives the full size even when capacity is smaller, so a first call with capacity 0 tells how
// much room is needed. -1 means no such device; 0 an absent or an empty property.
EMU_EXPORT int emu_getProperty(int device, int index, unsigned char *out, int capacity)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    Device *d = deviceAt(e, device);
    if (!d)
        return -1;
    const auto it = d->properties.find(index);
    if (it == d->properties.end())
        return 0;
    copyOut(out, capacity, it->second);
    return int(it->second.size());
}

// Works in the boot loader too, and leaves the log and injected failures alone.
EMU_EXPORT int emu_setProperty(int device, int index, const unsigned char *data, int length)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    Device *d = deviceAt(e, device);
    if (!d || index < 0 || index > 255 || !validBlock(length) || (length && !data))
        return 0;
    d->properties[index] = Bytes(data, data + length);
    // The property may have become shorter, which byte marks cannot express, so the save takes it
    // over as a whole.
    d->written.wholeProperties.insert(index);
    e.changed();
    return 1;
}

EMU_EXPORT int emu_readMemory(int device, int address, unsigned char *out, int length)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    Device *d = deviceAt(e, device);
    // Unlike in dcReadAddress, length is not limited to kBlockSize, so one call can read the whole
    // memory.
    if (!d || !out || address < 0 || length < 0 || std::int64_t(address) + length > kMemoryLimit)
        return 0;
    d->readMemory(std::uint32_t(address), out, length);
    return 1;
}

// out1024 needs room for 1024 bytes or may be null. The result is 0 both for an unknown device and
// when no report has come yet.
EMU_EXPORT int emu_lastRgb(int device, unsigned char *out1024)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    Device *d = deviceAt(e, device);
    if (!d)
        return 0;
    copyOut(out1024, kRgbSize, d->rgb);
    return int(d->rgb.size());
}

EMU_EXPORT int emu_bootLoader(int device)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    Device *d = deviceAt(e, device);
    return d && d->bootLoader ? 1 : 0;
}

EMU_EXPORT int emu_firmwareVersion(int device)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    Device *d = deviceAt(e, device);
    return d ? d->firmwareVersion : -1;
}

// Gives the full length whatever the capacity, as emu_getProperty does, and -1 for an unknown
// device.
EMU_EXPORT int emu_readFlash(int device, unsigned char *out, int capacity)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    Device *d = deviceAt(e, device);
    if (!d)
        return -1;
    copyOut(out, capacity, d->flash);
    return int(d->flash.size());
}

EMU_EXPORT void emu_injectFailure(const char *exportName, int count)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    if (!exportName)
        return;
    // Zero clears both kinds of injected failure for the export. A positive count replaces an
    // earlier one rather than adding to it, and any negative count is stored as -1.
    if (count == 0) {
        e.failures.erase(exportName);
        e.failAt.erase(exportName);
    } else
        e.failures[exportName] = count < 0 ? -1 : count;
}

// Counts from now, so 1 fails the very next call. Zero or a negative number changes nothing.
EMU_EXPORT void emu_failCall(const char *exportName, int nth)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    if (exportName && nth > 0)
        e.failAt[exportName] = nth;
}

// The result is the size needed with the terminator. With a capacity of 5, four characters and a
// zero are written. Reading does not clear the log.
EMU_EXPORT int emu_callLog(char *out, int capacity)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    std::string all;
    for (const std::string &line : e.log)
        all += line + "\n";
    if (out && capacity > 0) {
        const size_t n = std::min(all.size(), size_t(capacity - 1));
        std::memcpy(out, all.data(), n);
        out[n] = 0;
    }
    return int(all.size()) + 1;
}

// Includes calls that failed and those made after the log was full.
EMU_EXPORT int emu_callCount(const char *exportName)
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    if (!exportName)
        return 0;
    const auto it = e.counts.find(exportName);
    return it == e.counts.end() ? 0 : it->second;
}

// Injected failures stay in force; only the record of calls is emptied.
EMU_EXPORT void emu_clearLog()
{
    Emulator &e = emulator();
    std::lock_guard<std::mutex> g(e.lock);
    e.log.clear();
    e.counts.clear();
}

// Lets a caller work out the value CheckRom expects. It uses no emulator state and so takes no
// lock; null data gives 0.
EMU_EXPORT std::uint32_t emu_romCheckValue(const unsigned char *data, std::uint32_t size)
{
    return data ? romCheckValue(data, size) : 0;
}
