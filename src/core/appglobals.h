#pragma once
// Process-wide accessors. Components reach the application object, the main
// window and a few values through these instead of handing references around.
#include <QString>

class AppServices;
class Window;

// End the program once: sets the quit flag and asks the event loop to end
// with exitCode. Later calls change nothing.
void appQuit(int exitCode = 0);
bool appQuitting();

// The process object, through what the layers below it may ask of it.
AppServices *appInstance();
Window *appMainWindow();

// The application folder with "/" separators, followed by "/"; empty until
// the single-instance start fixes it.
QString appDirPrefix();
void setAppDirPrefix(const QString &prefix);

// True when the program was started with "-autostart".
bool appStartHidden();
void setAppStartHidden(bool hidden);

// Set by the application object; the main window is cleared before it is
// deleted so that no reader gets a window that is going away.
void setAppInstance(AppServices *app);
void setAppMainWindow(Window *window);

// A folder private to this user (mode 0700, owned by us, not a link) that
// stands in for the shared temporary folder: unpacked pages and the browser
// cache live below it. Created on first use; empty when it cannot be made safe.
QString appPrivateTempPath();

// dir, created when missing, when it is a folder of ours (not a link) that
// only we can enter (made so when it is not) and that holds nothing of other
// users (what they put there while it was open to them is removed); empty
// otherwise.
QString privateFolder(const QString &dir);
