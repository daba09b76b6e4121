#include "filenames.h"

#include <QFile>

bool encodesAsItself(const QString &text)
{
    return QFile::decodeName(QFile::encodeName(text)) == text;
}

bool isPlainName(const QString &segment)
{
    const QByteArray bytes = QFile::encodeName(segment);
    if (bytes.isEmpty() || bytes == "." || bytes == ".." || bytes.contains('/') || bytes.contains('\0'))
        return false;
    return QFile::decodeName(bytes) == segment;
}
