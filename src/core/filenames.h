#pragma once
// Names as the file system gets them. Qt hands a name to the system in the
// locale's encoding (UTF-8), where a lone UTF-16 surrogate has no form: it is
// dropped or replaced on the way, so that "..\uD800" reaches the system as
// "..". A name from a page or a package is checked in the form it arrives in.
#include <QString>

// True when text reaches the file system as it stands: encoded and decoded
// again it is the same text (no lone surrogate, nothing the encoding lacks).
bool encodesAsItself(const QString &text);

// True when segment is one plain name of a folder or file: it encodes as
// itself, and what the system gets is neither empty, "." nor "..", and holds
// neither "/" nor NUL.
bool isPlainName(const QString &segment);
