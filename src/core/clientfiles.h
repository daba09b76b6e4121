#pragma once
// The files that make up the client in its application folder: its program,
// the XPath worker, the device libraries (under every name the library
// loader tries, also in its "haswell" folder), the pages' package "skn.dat",
// the updater and crash reporter it starts, and what the browser engine loads
// from the program's folder when it finds no installed copy (content
// decryption and Flash plug-ins, spelling dictionaries). Neither a page
// command nor a package a page fetched may write or remove them; everything
// else in the folder is the pages'.
#include <QString>
#include <QStringList>

// True when segments (folders, then the file name) below the application
// folder name one of them, or a folder in the place of one.
bool isClientOwnEntry(const QStringList &segments);

// True when writing path (a link is followed) would write one of them.
bool isClientOwnFile(const QString &path);
