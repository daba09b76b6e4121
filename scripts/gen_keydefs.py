#!/usr/bin/env python3
"""Writes the key definitions (src/resources/drive/define.xml) and the two
local configuration templates (mouse.xml, keyboard.xml).

Columns: Windows virtual-key code (decimal), set-1 make code without the
E0 prefix (decimal), extended flag, USB HID keyboard usage (hex).
Run from anywhere: python3 scripts/gen_keydefs.py
"""
import os
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "src", "resources", "drive")

# name, vkCode, scanCode, flag, hidCode, value (None: same as name)
MOUSE = [
    ("左键", "", "1", "10", "1", None),
    ("右键", "", "2", "10", "2", None),
    ("中键", "", "4", "10", "4", None),
    ("前进", "", "8", "10", "8", None),
    ("后退", "", "10", "10", "10", None),
    ("上滚动", "", "10", "10", "1", "120"),
    ("下滚动", "", "10", "10", "-1", "-120"),
]

LETTER_SCANS = {
    "A": 30, "B": 48, "C": 46, "D": 32, "E": 18, "F": 33, "G": 34, "H": 35,
    "I": 23, "J": 36, "K": 37, "L": 38, "M": 50, "N": 49, "O": 24, "P": 25,
    "Q": 16, "R": 19, "S": 31, "T": 20, "U": 22, "V": 47, "W": 17, "X": 45,
    "Y": 21, "Z": 44,
}


def row(name, vk, scan, flag, hid, value=None):
    return (name, str(vk), str(scan), str(flag), hid, value)


def keyboard_rows():
    rows = []
    for i, c in enumerate("ABCDEFGHIJKLMNOPQRSTUVWXYZ"):
        rows.append(row(c, 65 + i, LETTER_SCANS[c], 0, "%02X" % (0x04 + i)))
    for d in "0123456789":
        n = int(d)
        scan = 11 if n == 0 else n + 1
        hid = 0x27 if n == 0 else 0x1E + n - 1
        rows.append(row(d, 48 + n, scan, 0, "%02X" % hid))
    # Num Lock carries the flag although its make code has no prefix.
    rows += [
        row("Num Lock", 144, 69, 1, "53", "NUMLOCK"),
        row("Num /", 111, 53, 1, "54", "NUMSLASH"),
        row("Num *", 106, 55, 0, "55", "NUMSTAR"),
        row("Num -", 109, 74, 0, "56", "NUMMINUS"),
        row("Num +", 107, 78, 0, "57", "NUMPLUS"),
        row("Num Enter", 13, 28, 1, "58", "NUMENTER"),
        row("Num .", 110, 83, 0, "63", "NUMPERIOD"),
    ]
    num_scans = [82, 79, 80, 81, 75, 76, 77, 71, 72, 73]
    for n in range(10):
        hid = 0x62 if n == 0 else 0x59 + n - 1
        rows.append(row("Num %d" % n, 96 + n, num_scans[n], 0, "%02X" % hid, "NUM%d" % n))
    rows.append(row("Esc", 27, 1, 0, "29", "ESC"))
    for n in range(1, 13):
        scan = 58 + n if n <= 10 else 76 + n
        rows.append(row("F%d" % n, 111 + n, scan, 0, "%02X" % (0x39 + n)))
    # "-" and "Enter" use the codes the devices expect, not the table's.
    rows += [
        row("`", 192, 41, 0, "35", "TILDE"),
        row("-", 189, 12, 0, "56", "MINUS"),
        row("=", 187, 13, 0, "2E", "EQUAL"),
        row("Backspace", 8, 14, 0, "2A", "BACKSPACE"),
        row("[", 219, 26, 0, "2F", "LBRACKET"),
        row("]", 221, 27, 0, "30", "RBRACKET"),
        row("\\", 220, 43, 0, "31", "BACKSLASH"),
        row(";", 186, 39, 0, "33", "SEMICOLON"),
        row("'", 222, 40, 0, "34", "QUOTE"),
        row("Enter", 13, 28, 0, "58", "ENTER"),
        row(",", 188, 51, 0, "36", "COMMA"),
        row(".", 190, 52, 0, "37", "PERIOD"),
        row("/", 191, 53, 0, "38", "SLASH"),
        row("Tab", 9, 15, 0, "2B", "TAB"),
        row("CapsLock", 20, 58, 0, "39", "CAPSLOCK"),
        row("Left Ctrl", 162, 29, 0, "E0"),
        row("Left Shift", 160, 42, 0, "E1", "Shift"),
        row("Left Alt", 164, 56, 0, "E2"),
        row("Left Windows", 91, 91, 1, "E3"),
        row("Right Shift", 161, 54, 1, "E5", "RSHIFT"),
        row("Right Ctrl", 163, 29, 1, "E4", "RCTRL"),
        row("Right Alt", 165, 56, 1, "E6", "RALT"),
        # Right Windows shares the left key's virtual-key code.
        row("Right Windows", 91, 92, 1, "E7", "RWIN"),
        row("Application", 93, 93, 1, "65", "APPKEY"),
        row("Space", 32, 57, 0, "2C", "SPACEBAR"),
        row("Print Screen", 44, 55, 1, "46", "PRINTSCREEN"),
        row("Scroll Lock", 145, 70, 0, "47", "SCROLLLOCK"),
        row("Pause", 19, 69, 0, "48", "PAUSE"),
        row("Insert", 45, 82, 1, "49", "INSERT"),
        row("Home", 36, 71, 1, "4A", "HOME"),
        row("Page Up", 33, 73, 1, "61", "PAGEUP"),
        row("Delete", 46, 83, 1, "4C", "DELETE"),
        row("End", 35, 79, 1, "4D", "END"),
        row("Page Down", 34, 81, 1, "5B", "PAGEDOWN"),
        row("Up", 38, 72, 1, "52", "UP"),
        row("Down", 40, 80, 1, "51", "DOWN"),
        row("Left", 37, 75, 1, "50", "LEFT"),
        row("Right", 39, 77, 1, "4F", "RIGHT"),
        # Side-neutral modifiers: no codes of their own.
        row("Ctrl", "", "", 1, "E0"),
        row("Shift", "", "", 1, "E1"),
        row("Alt", "", "", 1, "E2"),
        row("Win", "", "", 1, "E3"),
    ]
    return rows


def attrs(pairs):
    return " ".join("%s=%s" % (k, quoteattr(v)) for k, v in pairs)


def write(path, text):
    with open(path, "wb") as f:
        f.write(b"\xef\xbb\xbf" + text.encode("utf-8"))


def define(rows):
    lines = ['<?xml version="1.0" encoding="utf-8"?>', '<keyboard name="码值表">']
    for name, vk, scan, flag, hid, value in rows:
        task = "鼠标滚轮" if name == "下滚动" else name
        lines.append("  <key %s />" % attrs([
            ("name", name), ("task", task), ("vkCode", vk), ("scanCode", scan),
            ("flag", flag), ("hidCode", hid), ("value", value if value is not None else name)]))
    lines.append("</keyboard>")
    return "\r\n".join(lines) + "\r\n"


def template(rows):
    lines = ['<?xml version="1.0" encoding="utf-8"?>', '<configuration Ver="1.0" name="本地配置">']
    for name, vk, scan, flag, hid in rows:
        lines.append("  <key %s />" % attrs([
            ("name", name), ("vkcode", vk), ("scancode", scan), ("flag", flag),
            ("hidcode", hid), ("command", ""), ("desc", ""), ("type", ""),
            ("playtype", "1"), ("playcount", "1"), ("playdelay", "0"), ("playauxiliary", "1")]))
    lines.append("</configuration>")
    return "\r\n".join(lines) + "\r\n"


def main():
    kb = keyboard_rows()
    rows = MOUSE + kb
    assert len(rows) == 115, len(rows)
    write(os.path.join(OUT, "define.xml"), define(rows))

    mouse = [(n, "", s, "10", s) for n, s in
             [("左键", "1"), ("右键", "4"), ("中键", "16"), ("前进", "256"), ("后退", "64")]]
    write(os.path.join(OUT, "mouse.xml"), template(mouse))

    by_name = {r[0]: r for r in kb}
    # Generic modifiers carry the codes of one side on the devices.
    special = {"Shift": ("160", "42", "E1"), "Ctrl": ("162", "29", "E5"),
               "Alt": ("164", "56", "E0"), "Win": ("91", "91", "E0")}
    order = (list("ABCDEFGHIJKLMNOPQRSTUVWXYZ") + ["Shift", "Ctrl", "Alt", "Win", "Tab"]
             + ["F%d" % n for n in range(1, 13)] + list("123456789") + ["0"]
             + ["Up", "Down", "Left", "Right"])
    keys = []
    for name in order:
        if name in special:
            vk, scan, hid = special[name]
        else:
            _, vk, scan, _, hid, _ = by_name[name]
            scan = {"F11": "69", "F12": "70"}.get(name, scan)
        keys.append((name, vk, scan, "0", hid))
    assert len(keys) == 57
    write(os.path.join(OUT, "keyboard.xml"), template(keys))


if __name__ == "__main__":
    main()
