#pragma once
// State of the emulated devices. Guarded by one lock in the export layer.
#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace emu {

constexpr int kMaxDevices = 20;
constexpr int kBlockSize = 2048;
constexpr int kRgbSize = 1024;
constexpr int kFlashSize = 128 * 1024;
constexpr int kMemoryLimit = 1 << 24;
constexpr int kPageSize = 256;

using Bytes = std::vector<std::uint8_t>;

// What a process wrote into a device's memory and properties since its
// state was last saved, byte by byte. A save applies exactly these bytes to
// the file: processes that write different bytes of one page or property
// keep each other's, and where both wrote a byte the later save wins, as the
// later write would on a device.
struct Written
{
    std::map<std::uint32_t, std::bitset<kPageSize>> memory; // page start -> bytes written
    std::map<int, std::vector<bool>> properties;             // index -> bytes written
    std::set<int> wholeProperties;                           // set as a whole
    bool reset = false; // every property set, the memory cleared

    void markMemory(std::uint32_t address, int length);
    // The first length bytes, as a write of the property covers.
    void markProperty(int index, int length);
    void add(const Written &other);
    bool empty() const;
};

struct Device
{
    std::string identity, version, lastVersionNum, sn, mask;
    std::uint32_t vid = 0, pid = 0;
    std::u16string path, id;
    int firmwareVersion = 0;
    bool bootLoader = false;
    std::map<int, Bytes> properties;
    std::map<int, Bytes> defaults;
    std::map<std::uint32_t, std::array<std::uint8_t, kPageSize>> memory; // page start -> page
    Bytes rgb;
    Bytes flash;
    bool flashErased = false;
    bool flashChecked = false;
    Written written; // not kept in the file

    void readMemory(std::uint32_t address, std::uint8_t *out, int length) const;
    void writeMemory(std::uint32_t address, const std::uint8_t *data, int length);
};

struct State
{
    std::vector<Device> devices;
    int tableCount = -1; // -1: the number of devices
};

State defaultState();
// The state file in the user's private cache folder ("oxaclient", mode 0700),
// which is made when missing; empty when there is no such folder of the user's.
std::string defaultStatePath();
// False when the file exists but cannot be read as a state; *why then says
// what is wrong with it. A missing file gives the default devices.
bool loadState(const std::string &path, State &state, std::string *why = nullptr);

// Applies to into the memory and property bytes that ours wrote (its
// devices' Written) and the other fields that changed from base to ours;
// what ours left as it was stays as into has it. Devices are matched by
// their path.
void mergeChanges(const State &base, const State &ours, State &into);
// Adds the Written of each device of from to that of the device of into
// with the same path.
void addWritten(const State &from, State &into);

// Saves the changes from base to ours into the file at path, beside what
// other processes saved there since: under an exclusive lock on the file's
// folder the file is read again, the changes are applied to it and the
// result replaces the file whole (a side file renamed into place). Another
// process's save holds the lock for as long as it takes; the lock ends with
// its holder. The file is never written through a link, nor over a file of
// another user, nor over one that cannot be read as a state. *saved gets
// what the file now holds; *why what stopped the save.
bool saveChanges(const std::string &path, const State &base, const State &ours, State *saved, std::string *why);

std::uint32_t romCheckValue(const std::uint8_t *data, std::uint32_t size);

} // namespace emu
