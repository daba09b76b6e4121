#pragma once
// Client of the virtual HID keyboard/mouse: finds the device's control and
// message collections and writes 65-byte keyboard and mouse reports to it.
#include <cstdint>
#include <mutex>

struct vhid_client
{
    int control = 0;      // every report goes here
    int message = 0;      // opened with 10 input buffers, never read
    uint8_t report[65] = {};
    std::mutex lock;      // one buffer, two writing threads
};
using pvmulti_client = vhid_client *;

constexpr int kVhidInvalidHandle = -1;

pvmulti_client vhid_client_new();
void vhid_client_delete(pvmulti_client client);
int vhid_client_open(pvmulti_client client);
void vhid_client_close(pvmulti_client client);
int vhid_send_mouse(pvmulti_client client, uint8_t buttons, uint8_t x, uint8_t y, uint8_t wheel);
int vhid_send_keyboard(pvmulti_client client, uint8_t modifiers, const uint8_t keys[6]);
int vhid_find_collection(uint16_t usage);
bool vhid_is_our_collection(int handle, uint16_t usage);
