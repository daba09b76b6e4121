#pragma once
// Control exports of the device-library emulator, for tests and tools. The
// device exports themselves are resolved by name by the client binding.
//
// State file (environment variable OXA_EMULATOR_STATE, JSON):
// {
//   "tableCount": 25,                 optional count to report instead of the number of devices
//   "devices": [ {
//     "identity": "...", "version": "...", "lastVersionNum": "..", "sn": "...", "mask": "..",
//     "vid": 9610, "pid": 73, "path": "...", "id": "...", "firmwareVersion": 105,
//     "bootLoader": false,
//     "properties": { "48": "01", ... },   property index -> bytes as hexadecimal text
//     "defaults":   { ... },               what a reset restores (the properties when absent)
//     "memory":     { "2560": "..." },     start address -> bytes as hexadecimal text
//     "rgb": "...", "flash": "...", "flashErased": false, "flashChecked": false
//   } ]
// }
// Without the variable the file is "emulator.json" in the user's private cache
// folder (~/.cache/oxaclient). A missing file starts one keyboard and one mouse.
// Changes are written back to the file shortly after they happen (through a
// side file renamed into place; the next save removes one that a process
// killed midway left) and once more when the process ends. Each
// process writes only what it changed, over what the file holds at that
// moment, so processes sharing one file keep each other's changes. A file
// that cannot be read is left as it is (the process then has no devices); a
// link or another user's file in its place is not written. Both are told on
// standard error.
//
// Image check value that "CheckRom" expects: the sum of the image bytes, modulo 2^32.

#include <cstdint>

extern "C" {
typedef int (*EmuResetFn)();                    // reload the state; device count or -1
typedef int (*EmuFlushFn)();                    // write the state file now; 1 = written
typedef int (*EmuDeviceCountFn)();
typedef int (*EmuGetPropertyFn)(int device, int index, unsigned char *out, int capacity); // length or -1
typedef int (*EmuSetPropertyFn)(int device, int index, const unsigned char *data, int length);
typedef int (*EmuReadMemoryFn)(int device, int address, unsigned char *out, int length);
typedef int (*EmuLastRgbFn)(int device, unsigned char *out1024);  // report length, 0 when none
typedef int (*EmuBootLoaderFn)(int device);
typedef int (*EmuFirmwareVersionFn)(int device);
typedef int (*EmuReadFlashFn)(int device, unsigned char *out, int capacity); // image length
typedef void (*EmuInjectFailureFn)(const char *exportName, int count);     // -1 = always, 0 = clear
typedef void (*EmuFailCallFn)(const char *exportName, int nth);             // only the nth next call fails
typedef int (*EmuCallLogFn)(char *out, int capacity);  // needed length; lines end with '\n'
typedef int (*EmuCallCountFn)(const char *exportName);
typedef void (*EmuClearLogFn)();
typedef std::uint32_t (*EmuRomCheckValueFn)(const unsigned char *data, std::uint32_t size);
}
