/*
 * Judges names by a round trip through the file system encoding, and plain names also by the
 * encoded bytes, since those are what the system sees.
 */
#include "filenames.h"

#include <QFile>

bool encodesAsItself(const QString &text)
{
    return QFile::decodeName(QFile::encodeName(text)) == text;
}

bool reachesTheSystemWhole(const QString &path)
{
    return !path.contains(QChar(0)) && encodesAsItself(path);
}

bool isPlainName(const QString &segment)
{
    if (!reachesTheSystemWhole(segment))
        return false;
    const QByteArray bytes = QFile::encodeName(segment);
    return !bytes.isEmpty() && bytes != "." && bytes != ".." && !bytes.contains('/');
}
