#pragma once
// State of the emulated devices. Guarded by one lock in the export layer.
#include <array>
#include <cstdint>
#include <map>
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
// False when the file exists but cannot be read as a state.
bool loadState(const std::string &path, State &state);
bool saveState(const std::string &path, const State &state);

std::uint32_t romCheckValue(const std::uint8_t *data, std::uint32_t size);

} // namespace emu
