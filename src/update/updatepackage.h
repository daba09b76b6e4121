#pragma once
// The one package format: a 128-byte preamble, the SHA-1 of the rest, the
// LZMA properties and unpacked size, then an LZMA stream holding a Qt data
// stream (version 14) of named files.
#include <QByteArray>
#include <QString>

// Packages (and so every input of sha1Digest) stay below this size: the
// digest carries the message length as a 32-bit bit count.
constexpr quint32 kPackageSizeLimit = 512u * 1024u * 1024u;

// SHA-1 of len bytes into out[20]; stateless, any thread. Returns out, or
// null (out untouched) when len is kPackageSizeLimit or more.
unsigned char *sha1Digest(const unsigned char *data, quint32 len, unsigned char *out);

// Start-up reader: unpacks the package file at packagePath below targetFolder
// (the application folder when empty). True when every entry was written.
bool unpackPackageFile(const QString &packagePath, const QString &targetFolder);

// Download reader: reads the package at file, deletes it once read whole, and
// writes its entries below appFolderPrefix (a folder path ending in "/").
// True when every entry was written.
bool unpackDownloadedPackage(const QString &file, const QString &appFolderPrefix);
