#pragma once
// Key definitions: upper-cased key word ("value") to HID code text ("hidCode").
#include <QMap>
#include <QString>

using KeyDefineTable = QMap<QString, QString>;

// Adds the rows of the key definition file at path (normally ":/drive/Define")
// to the table; false when the file cannot be read.
bool loadKeyDefineTableFrom(const QString &path, KeyDefineTable &table);

// The code filed under name (exact match), empty when there is none.
QString keyDefineValueIn(const KeyDefineTable &table, const QString &name);
