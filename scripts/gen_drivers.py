#!/usr/bin/env python3
"""Writes the four built-in driver definitions (src/resources/drive/K1.0.xml,
K2.0.xml, M1.0.xml, M2.0.xml).

Row attributes the client reads (Version, Task, Index, Length, Code) come from
the tables below; the key-name rows take their vkCode, ScanCode, flag and Value
from the key definitions (define.xml), their Code from KEY_CODES.
Run from anywhere: python3 scripts/gen_drivers.py
"""
import os
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVE = os.path.join(HERE, "..", "src", "resources", "drive")

ORDINALS = ["一", "二", "三", "四", "五", "六", "七", "八", "九", "十"]


def hx(v):
    return "0x%X" % v


def row(**attrs):
    return attrs


# ---- 1. device properties -------------------------------------------------
DEVICE_ROWS = [
    row(Name="设备信息", Task="deviceId", Index="1", Length="73"),
    row(Name="设备USB数据", Task="pid", Index="2", Length="4"),
    row(Name="设备运行模式", Task="mode", Index="3", Length="1"),
    row(Name="配置模式索引", Task="modeIndex", Index="4", Length="1"),
    row(Name="配置效验码", Task="checkCode", Index="5", Length="2"),
    row(Name="全局运行模式", Task="gFlag", Index="6", Length="1"),
]

# ---- 2. keyboard rows -----------------------------------------------------
BUTTON_NAMES = (
    list("ABCDEFGHIJKLMNOPQRSTUVWXYZ") + list("0123456789")
    + ["NumLock", "Num /", "Num *", "Num -", "Num +", "NumEnter", "Num ."]
    + ["Num %d" % i for i in range(10)]
    + ["ESC"] + ["F%d" % i for i in range(1, 13)]
    + ["~", "-", "+", "BackSpace", "[", "]", "\\", ";", "'", "Enter", ",", ".", "/", "Tab", "CapsLock",
       "LeftShift", "RightShift", "LeftCtrl", "RightCtrl", "LeftAlt", "LeftWindow", "Application", "Space",
       "PrintScreen", "ScrollLock", "Pause", "Insert", "Home", "PageUp", "Delete", "End", "PageDown",
       "Up", "Down", "Left", "Right", "En", "Led"]
)
assert len(BUTTON_NAMES) == 104


def k1_rows():
    rows = [
        row(Name="灯光", Task="Lights", Index="21", Length="11",
            Code=",".join("{%d}" % i for i in range(11))),
        row(Name="按键灯光", Task="KeyLights", Index="43", Length="18",
            Code="{0},{1}" + ",0x00" * 8),
        row(Name="按键数据", Task="pButtonData", Length="120"),
    ]
    for i, name in enumerate(BUTTON_NAMES):
        rows.append(row(Name=name, Task="Button%d" % i, Index=str(44 + i), Length="4"))
    for i in range(20):
        rows.append(row(Name="G%d" % (i + 1), Task="Button%d" % (104 + i), Index=str(174 + i), Length="4"))
    for i in range(6):
        rows.append(row(Name="模式%d" % (i + 1), Task="mode%d" % i, Index=str(i), Length="300",
                        Code=hx(0x94 + 0x2EE * i)))
    return rows


def k2_rows():
    return [
        row(Name="灯光", Task="Lights", Index="21", Length="10",
            Code=",".join("{%d}" % i for i in range(9)) + ",{8}"),
        row(Name="按键灯光", Task="KeyLights", Index="43", Length="18",
            Code="{0},{1}" + ",0x00" * 8),
        row(Name="按键数据", Task="pButtonData", Index="60", Length="120"),
        row(Name="模式1", Task="mode0", Index="0", Length="2250", Code="0x37"),
    ]


# ---- 3. mouse property rows -------------------------------------------------
def mouse_rows(button_length):
    rows = [
        row(Name="全局DPI数据盒子", Task="gDpidata", Index="7", Length="83"),
        row(Name="全局DPI总数", Task="gDpicount", Index="8", Length="1"),
        row(Name="全局当前DPI", Task="gDpicurrent", Index="9", Length="1"),
        row(Name="全局鼠标抬起高度", Task="gDpisensor", Index="10", Length="1"),
    ]
    for i in range(10):
        rows.append(row(Name="全局DPI%s挡" % ORDINALS[i], Task="gDpi%d" % i, Index=str(11 + i), Length="8"))
    rows += [
        row(Name="全局DIP报告率", Task="greportrate", Index="21", Length="1"),
        row(Name="全局滚轮速度", Task="gwheelSpeed", Index="22", Length="1"),
        row(Name="全局灯光", Task="gLights", Index="23", Length="10"),
        row(Name="全局振动", Task="gJitters", Index="24", Length="10"),
        row(Name="全局声音", Task="gVoices", Index="25", Length="10"),
        row(Name="空", Task="empty", Index="26", Length="10"),
        row(Name="模式DIP报告率", Task="pReportrate", Index="40", Length="1"),
        row(Name="模式滚轮速度", Task="pWheelSpeed", Index="41", Length="1"),
        row(Name="模式灯光", Task="pLights", Index="42", Length="10",
            Code=",".join("{%d}" % i for i in range(9)) + ",0x00"),
        row(Name="模式振动", Task="pJitters", Index="43", Length="10", Code="{0},{1}" + ",0x00" * 8),
        row(Name="模式声音", Task="pVoices", Index="44", Length="10", Code="{0},{1}" + ",0x00" * 8),
        row(Name="空", Task="empty", Index="45", Length="10"),
        row(Name="模式DPI数据盒子", Task="pDpiData", Index="46", Length="83"),
        row(Name="模式DPI总数", Task="pDpiCount", Index="47", Length="1"),
        row(Name="模式当前DPI", Task="pDpiCurrent", Index="48", Length="1"),
        row(Name="模式鼠标抬起高度", Task="pDpiSensor", Index="49", Length="1"),
    ]
    for i in range(10):
        rows.append(row(Name="模式DPI%s挡" % ORDINALS[i], Task="pDpi%d" % i, Index=str(50 + i), Length="8"))
    rows.append(row(Name="按键数据", Task="pButtonData", Index="60", Length="120"))
    for i in range(30):
        rows.append(row(Name="编号%d" % (i + 1), Task="pButton%d" % i, Index=str(61 + i),
                        Length=str(button_length)))
    for i in range(6):
        rows.append(row(Name="模式%d" % (i + 1), Task="mode%d" % i, Index=str(i), Length="300",
                        Code=hx(0x106 + 0x12C * i)))
    return rows


# ---- 4. macro storage -----------------------------------------------------
# The mouse definitions' slot addresses as stored: six of them differ from the
# rule (a letter O for the digit 0, and 0xE78 for Macro7).
MOUSE_SLOT_EXCEPTIONS = {6: "0xEBO", 7: "0xE78", 10: "0x11DO", 14: "0x14FO", 20: "0x19AO", 24: "0x1CCO"}


def macro_rows(kind):
    if kind == "K1.0":
        rows = [row(Name="命令库数据", Task="MacroData", Length="10", Code="0x1250")]
        codes = [hx(0x1250 + 0xC8 * i) for i in range(10)]
    elif kind == "K2.0":
        rows = [row(Name="命令库数据", Task="MacroData", Length="4000", Code="181")]
        codes = ["182", "183", "184"] + [hx(0x1250 + 0xC8 * i) for i in range(3, 30)]
    else:
        rows = [row(Name="命令库数据", Task="MacroData", Length="30", Code="0xA00")]
        codes = [MOUSE_SLOT_EXCEPTIONS.get(i, hx(0xA00 + 0xC8 * i)) for i in range(30)]
    for i, code in enumerate(codes):
        rows.append(row(Name="命令%d" % i, Task="Macro%d" % i, Index=str(i), Length="200", Code=code))
    return rows


# ---- 5. function codes ----------------------------------------------------
FUNCTIONS = [
    ("LeftClick", "左键", "0x01,0x01,0x00,0x00"),
    ("RightClick", "右键", "0x01,0x02,0x00,0x00"),
    ("MiddleClick", "中键", "0x01,0x04,0x00,0x00"),
    ("Back", "返回", "0x01,0x08,0x00,0x00"),
    ("Forward", "前进", "0x01,0x10,0x00,0x00"),
    ("ScrollUp", "向上滚动", "0x01,0x12,0x00,0x00"),
    ("ScrollDown", "向下滚动", "0x01,0x11,0x00,0x00"),
    ("ScrollLeft", "向左滚动", "0x01,0x13,0x00,0x00"),
    ("ScrollRight", "向右滚动", "0x01,0x14,0x00,0x00"),
    ("DpiCycling", "DPI循环", "0x01,0x20,0x00,0x00"),
    ("DpiUp", "DPI+", "0x01,0x21,0x00,0x00"),
    ("DpiDown", "DPI-", "0x01,0x22,0x00,0x00"),
    ("DpiPosition", "精准定位", "0x01,0x23,0x00,0x00"),
    ("LockX", "锁定X轴", "0x01,0x24,0x00,0x00"),
    ("LockY", "锁定Y轴", "0x01,0x25,0x00,0x00"),
    ("ModeShift", "模式切换", "0x01,0x26,0x00,0x00"),
    ("ModeDown", "模式-", "0x01,0x27,0x00,0x00"),
    ("ModeUp", "模式+", "0x01,0x28,0x00,0x00"),
    ("ReportrateUp", "报告率+", "0x01,0x29,0x00,0x00"),
    ("ReportrateDown", "报告率-", "0x01,0x2A,0x00,0x00"),
    ("LiftUp", "LIFT+", "0x01,0x30,0x00,0x00"),
    ("LiftDown", "LIFT-", "0x01,0x31,0x00,0x00"),
    ("SwitchLight", "指示灯开关", "0x07,0x01,0x00,0x00"),
    ("ResetToDefaults", "恢复出厂设置", "0x07,0x02,0x00,0x00"),
    ("MediaPlayer", "媒体播放器", "0x03,0x00,0x83,0x01"),
    ("PlayPause", "播放/暂停", "0x03,0x00,0xCD,0x00"),
    ("Stop", "停止", "0x03,0x00,0xB7,0x00"),
    ("PreTrack", "上一曲目", "0x03,0x00,0xB6,0x00"),
    ("NextTrack", "下一曲目", "0x03,0x00,0xB5,0x00"),
    ("VolumeUp", "提高音量", "0x03,0x00,0xE9,0x00"),
    ("VolumeDown", "降低音量", "0x03,0x00,0xEA,0x00"),
    ("Mute", "静音", "0x03,0x00,0xE2,0x00"),
]
K2_SCROLL = {"ScrollUp": "0x01,0x11,0x00,0x00", "ScrollDown": "0x01,0x12,0x00,0x00"}


def function_rows(kind):
    rows = []
    for task, name, code in FUNCTIONS:
        if kind == "K2.0":
            code = K2_SCROLL.get(task, code)
        rows.append(row(Name=name, Task=task, Code=code))
    return rows


# ---- 6. templates ---------------------------------------------------------
def template_rows(kind):
    keyboard = kind.startswith("K")
    rows = []
    if kind == "K2.0":
        rows.append(row(Name="热键", Task="HotKey", Length="15",
                        Code="0x01" + ",0x00" * 10 + ",0x02,{0},{1},{2}"))
    else:
        rows.append(row(Name="热键", Task="HotKey", Length="4", Code="0x02,{0},{1},{2}"))
    rows.append(row(Name="宏", Task="Macro", Length="4", Code="0x04,{0},{1},{2}"))
    rows.append(row(Name="连发", Task="GKey", Length="4", Code="0x05,{0},{1},{2}"))
    if keyboard:
        rows.append(row(Name="连发", Task="repeatKey", Length="4", Code="0x05,{0},{1},{2}"))
    g = ["gLeft", "gRight", "gMiddle"] if kind == "K2.0" else ["GLeft", "GRight", "GMiddle"]
    for task, name, code in zip(g, ["左键", "右键", "中键"], ["0x81", "0x82", "0x84"]):
        rows.append(row(Name=name, Task=task, Code=code))
    if keyboard:
        rows.append(row(Name="键盘", Task="KeyboardKey", Code="Code"))
    else:
        for task, name in [("mouseLeft", "Mouse Left"), ("mouseRight", "Mouse Right"),
                           ("mouseMiddle", "Mouse Middle")]:
            rows.append(row(Name=name, Task=task, Value=name))
    for tasks, name, code in [(("mouseDownMacro", "mousedown"), "鼠标按下", "0x81,{0},0x00"),
                              (("mouseUpMacro", "mouseup"), "鼠标弹起", "0x01,{0},0x00"),
                              (("down", "Keydown"), "键盘按下", "0x84,{0},0x00"),
                              (("up", "Keyup"), "键盘弹起", "0x04,{0},0x00"),
                              (("delayTime", "delayTime"), "延时", "0x06,{0},{1}")]:
        for task in tasks:
            rows.append(row(Name=name, Task=task, Length="3", Code=code))
    rows.append(row(Name="灯光", Task="light", Index="23", Length="10",
                    Code=",".join("{%d}" % i for i in range(10))))
    return rows


# ---- 7. macro mouse-button names -------------------------------------------
def button_name_rows(kind):
    if kind == "K2.0":
        return []
    return [row(Task="左键", Code="0x81", name="左键"), row(Task="右键", Code="0x82", name="右键")]


# ---- 8. key names ---------------------------------------------------------
KEY_CODES = {}
for i, c in enumerate("ABCDEFGHIJKLMNOPQRSTUVWXYZ"):
    KEY_CODES[c] = "%02X" % (0x04 + i)
for i in range(1, 10):
    KEY_CODES[str(i)] = "%02X" % (0x1E + i - 1)
KEY_CODES["0"] = "27"
KEY_CODES.update({"Esc": "29", "`": "35", "-": "56", "=": "2E", "Backspace": "2A", "[": "2F", "]": "30",
                  "\\": "31", ";": "33", "'": "34", "Enter": "58", ",": "36", ".": "37", "/": "38",
                  "Tab": "2B", "CapsLock": "39", "Space": "2C", "Application": "65"})
for i in range(1, 13):
    KEY_CODES["F%d" % i] = "%02X" % (0x3A + i - 1)
KEY_CODES.update({"Left Ctrl": "E0", "Left Shift": "E1", "Left Alt": "E2", "Left Windows": "E3",
                  "Right Ctrl": "E4", "Right Shift": "E5", "Right Alt": "E6", "Right Windows": "E7"})
KEY_CODES.update({"Print Screen": "46", "Scroll Lock": "47", "Pause": "48", "Insert": "49", "Home": "4A",
                  "Page Up": "61", "Delete": "4C", "End": "4D", "Page Down": "4E", "Right": "4F",
                  "Left": "50", "Down": "51", "Up": "52"})
KEY_CODES.update({"Num Lock": "53", "Num /": "54", "Num *": "55", "Num -": "56", "Num +": "57",
                  "Num Enter": "58", "Num 0": "62", "Num .": "63"})
for i in range(1, 10):
    KEY_CODES["Num %d" % i] = "%02X" % (0x59 + i - 1)
MODIFIERS = {"Ctrl": ("1", "MODCONTROL"), "Shift": ("2", "MODSHIFT"), "Alt": ("4", "MODALT"),
             "Win": ("8", "MODWIN")}
LEFT_VALUES = {"Left Ctrl": "LCTRL", "Left Shift": "LSHIFT", "Left Alt": "LALT", "Left Windows": "LWIN"}


def key_rows(kind):
    tree = ET.parse(os.path.join(DRIVE, "define.xml"))
    rows = []
    for key in tree.getroot():
        name = key.get("name")
        if name in MODIFIERS:
            code, value = MODIFIERS[name]
            rows.append(row(Name=name, Task=name, Code=code, vkCode=key.get("vkCode"), Value=value))
            continue
        if name not in KEY_CODES:
            continue  # the mouse rows of the key definitions
        code = KEY_CODES[name]
        if name == "Page Down" and kind.startswith("M"):
            code = "5B"
        value = LEFT_VALUES.get(name, key.get("value").upper())
        rows.append(row(Name=name, Task=name, Code=code, vkCode=key.get("vkCode"),
                        ScanCode=key.get("scanCode"), flag=key.get("flag"), Value=value))
    assert len(rows) == 108, len(rows)
    return rows


ORDER = ["Name", "Task", "Index", "Length", "Code", "vkCode", "ScanCode", "flag", "Value", "name"]
ROOT_NAMES = {"K1.0": "键盘按键驱动1.0", "K2.0": "键盘按键驱动2.0", "M1.0": "鼠标按键驱动1.0", "M2.0": "鼠标按键驱动2.0"}
ROW_COUNTS = {"K1.0": 311, "K2.0": 200, "M1.0": 276, "M2.0": 276}


def definition(kind):
    rows = list(DEVICE_ROWS)
    if kind == "K1.0":
        rows += k1_rows()
    elif kind == "K2.0":
        rows += k2_rows()
    else:
        rows += mouse_rows(8 if kind == "M2.0" else 4)
    rows += macro_rows(kind) + function_rows(kind) + template_rows(kind) + button_name_rows(kind) + key_rows(kind)
    assert len(rows) == ROW_COUNTS[kind], (kind, len(rows))
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             "<Driver Name=%s Version=%s>" % (quoteattr(ROOT_NAMES[kind]), quoteattr(kind))]
    for r in rows:
        assert set(r) <= set(ORDER), r
        attrs = " ".join("%s=%s" % (a, quoteattr(r[a])) for a in ORDER if a in r)
        lines.append("\t<Key %s />" % attrs)
    lines.append("</Driver>")
    text = "\r\n".join(lines) + "\r\n"
    data = text.encode("utf-8")
    if kind == "K2.0":
        data = b"\xef\xbb\xbf" + data
    return data


def main():
    for kind in ["K1.0", "K2.0", "M1.0", "M2.0"]:
        with open(os.path.join(DRIVE, kind + ".xml"), "wb") as f:
            f.write(definition(kind))


if __name__ == "__main__":
    main()
