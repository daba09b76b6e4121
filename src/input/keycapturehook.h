#pragma once
// Key capture for the pages: while on, every key event of the desktop goes to
// the main browser's window and to nothing else.
#include "platform/keycapture.h"

#include <QString>

#include <functional>

class QObject;

bool installKeyCaptureHook();
QString removeKeyCaptureHook();
// Posts one captured key event to the main browser's page, whose keydown or
// keyup carries the key's set-1 scan code as its key code; always 1 (the
// event goes nowhere else).
int keyCaptureHookProc(int code, unsigned message, const platform::CapturedKey &key);

// Where captured keys are posted: the main browser's host widget (its slot
// evaluateJavaScript(QString) runs script in the main browser), or null
// while there is none (keys are then swallowed).
void setKeyCaptureTarget(std::function<QObject *()> target);
