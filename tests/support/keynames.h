#pragma once
// Key names the keyboard tables spell the same way: the letters, the digits
// and keys numbered in a row ("F1" to "F12", "Num 0" to "Num 9").
#include <QString>
#include <QStringList>

namespace keynames {

// "A" to "Z", then "0" to "9".
inline QStringList lettersAndDigits()
{
    QStringList names;
    for (char c = 'A'; c <= 'Z'; ++c)
        names << QString(QLatin1Char(c));
    for (char c = '0'; c <= '9'; ++c)
        names << QString(QLatin1Char(c));
    return names;
}

// pattern's %1 filled with first to last.
inline QStringList numbered(const QString &pattern, int first, int last)
{
    QStringList names;
    for (int i = first; i <= last; ++i)
        names << pattern.arg(i);
    return names;
}

} // namespace keynames
