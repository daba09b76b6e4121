#pragma once
// The client profile: the attributes of the selected "client" element of the
// built-in profiles file, by name.
#include <QByteArray>
#include <QMap>
#include <QString>

using ClientProfile = QMap<QString, QString>;

// Selects the profile that the root's "name" names. Returns false and leaves
// the profile as it was when the text does not parse; a root that names no
// profile empties it.
bool loadClientProfileFrom(const QByteArray &xml, ClientProfile &profile);
