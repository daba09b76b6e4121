/*
 * Turns key events captured by the platform layer into script calls on the widget that g_target
 * returns. The installed callback runs keyCaptureHookProc, which joins the resource script with
 * the event's values and queues the result on that widget. Set the target before installing:
 * without one, captured keys are swallowed.
 */
#include "input/keycapturehook.h"

#include <QFile>
#include <QMetaObject>
#include <QObject>

namespace {
long g_hook = 0;
bool g_installed = false;
std::function<QObject *()> g_target;

// The page's side of a captured key (a function of type, scan code and Alt).
QString keyScript()
{
    // Read once, on the first call. A failed read is kept as an empty script too, so keys are then
    // swallowed for the rest of the run.
    static const QString script = [] {
        QFile file(QStringLiteral(":/input/keycapture.js"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }();
    return script;
}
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
    if (!target || keyScript().isEmpty())
        return 1;
    const bool down = message == platform::kWmKeyDown || message == platform::kWmSysKeyDown;
    const bool system = message == platform::kWmSysKeyDown || message == platform::kWmSysKeyUp;
    // arg() binds to the literal before the +, so a percent sign in the script stays untouched.
    // kWmSysKeyDown with scan code 30 ends the call in ('keydown', 30, true);
    const QString call = keyScript() + QStringLiteral("(%1, %2, %3);")
                             .arg(down ? QStringLiteral("'keydown'") : QStringLiteral("'keyup'"))
                             .arg(key.scanCode)
                             .arg(system ? QStringLiteral("true") : QStringLiteral("false"));
    // Posted: the page gets it once the hook has returned.
    QMetaObject::invokeMethod(target, "evaluateJavaScript", Qt::QueuedConnection, Q_ARG(QString, call));
    return 1;
}
