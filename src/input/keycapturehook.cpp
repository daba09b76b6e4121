#include "input/keycapturehook.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QObject>

namespace {
long g_hook = 0;
bool g_installed = false;
std::function<QObject *()> g_target;
} // namespace

void setKeyCaptureTarget(std::function<QObject *()> target) { g_target = std::move(target); }

bool installKeyCaptureHook()
{
    if (g_installed) {
        removeKeyCaptureHook();
        g_installed = false;
    }
    g_hook = platform::keyCaptureLayer().install(
        [](const platform::CapturedKey &key) { keyCaptureHookProc(0, key.message, key); });
    if (!g_hook)
        return false;
    g_installed = true;
    return true;
}

QString removeKeyCaptureHook()
{
    platform::keyCaptureLayer().remove(g_hook);
    return QString();
}

int keyCaptureHookProc(int, unsigned message, const platform::CapturedKey &key)
{
    QObject *target = g_target ? g_target() : nullptr;
    if (!target)
        return 1;
    const bool down = message == platform::kWmKeyDown || message == platform::kWmSysKeyDown;
    const Qt::KeyboardModifiers modifiers =
        (message == platform::kWmSysKeyDown || message == platform::kWmSysKeyUp) ? Qt::AltModifier : Qt::NoModifier;
    const QString text = key.text ? QString(QChar(char16_t(key.text))) : QString();
    QCoreApplication::postEvent(target, new QKeyEvent(down ? QEvent::KeyPress : QEvent::KeyRelease,
                                                      key.qtKey ? key.qtKey : int(Qt::Key_unknown), modifiers,
                                                      key.scanCode, 0, 0, text));
    return 1;
}
