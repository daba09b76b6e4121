#pragma once
// Start-up tasks of the application object that do not need a window.
#include <QByteArray>
#include <QMap>
#include <QString>

// Creates every missing folder of path, from the top down.
void makePath(const QString &path);

// Copies "Updater-new.exe" over "Updater.exe" in appFolder (up to attempts
// tries, waitMs apart) and removes the new file once a copy succeeded.
// True when a replacement was made.
bool replaceUpdater(const QString &appFolder, int attempts = 30, int waitMs = 100);

// Device records from a raw device table: identity text to version text.
QMap<QString, QString> readDeviceRecords(const QByteArray &deviceTable);
