#pragma once
// The files that make up the client in its application folder: its program,
// the XPath worker, the device libraries, the pages' package "skn.dat", and
// the updater and crash reporter it starts. No page command may write or
// remove them; everything else in the folder is the pages'.
#include <QString>

// True when writing path (a link is followed) would write one of them.
bool isClientOwnFile(const QString &path);
