#pragma once
// Keyboard layouts of the X session (the XKB groups), for switching to a
// layout that types plain text.
#include <QStringList>

// The group names in group order ("English (US)", "German", ...); empty
// without an X display.
QStringList keyboardLayoutNames();

// The first of at most ten layouts that is English or Chinese (People's
// Republic of China); -1 when none is.
int typingLayoutIndex(const QStringList &names);

// Locks the keyboard to that layout; false when there is none or no display.
bool activateTypingLayout();
