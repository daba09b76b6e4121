#pragma once
// Key code conversions between the HID keyboard page, Linux input event
// codes and the set-1 scan codes (with the E0 prefix flag) that key maps use.
#include <cstdint>

namespace platform {

// Linux key code for a HID keyboard usage (0 when none).
int evdevFromHidUsage(uint8_t usage);

struct ScanCode
{
    uint16_t code = 0;
    bool extended = false;
};
// Set-1 scan code of a Linux key code; code 0 when it has none.
ScanCode scanFromEvdev(int evdevCode);
// Linux key code of a set-1 scan code (0 when none).
int evdevFromScan(uint16_t code, bool extended);

} // namespace platform
