#pragma once
// Names as the file system gets them. Qt hands a name to the system in the
// locale's encoding (UTF-8), where a lone UTF-16 surrogate has no form: it is
// dropped or replaced on the way, so that "..\uD800" reaches the system as
// "..". The system's calls end a name at its first NUL, so that
// "oxaxpath\0/../x" reaches them as "oxaxpath". A name from a page or a
// package is checked in the form it arrives in, before anything is made of
// it (no cleaning of "." and ".." first).

#include <QString>

// True when text reaches the file system as it stands: encoded and decoded
// again it is the same text (no lone surrogate, nothing the encoding lacks).
bool encodesAsItself(const QString &text);

// True when path, a name or a path of any number of segments, reaches the
// system's calls whole: it encodes as itself and holds no NUL.
bool reachesTheSystemWhole(const QString &path);

// True when segment is one plain name of a folder or file: it reaches the
// system whole, and what the system gets is neither empty, "." nor "..", and
// holds no "/".
bool isPlainName(const QString &segment);
