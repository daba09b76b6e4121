#pragma once
// Where tests leave screenshots and traces for people to look at.
#include <QDir>
#include <QString>

inline QString artifactPath(const QString &name)
{
    const QString dir = QStringLiteral(OXA_SOURCE_DIR "/artifacts");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}
