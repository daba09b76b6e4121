/*
 * Reads key rows from an XML file into a map and looks a code up by its key word.
 */
#include "core/keydefinetable.h"

#include <QFile>
#include <pugixml.hpp>

bool loadKeyDefineTableFrom(const QString &path, KeyDefineTable &table)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QByteArray text = file.readAll();
    file.close();

    pugi::xml_document doc;
    doc.load_buffer(text.constData(), static_cast<size_t>(text.size()), pugi::parse_default);
    for (const pugi::xml_node &key : doc.child("keyboard").children()) {
        if (key.type() != pugi::node_element)
            continue;
        // Words are upper-cased here but not in keyDefineValueIn, so a look-up needs "ENTER", not
        // "Enter". A later row with the same word replaces the earlier one.
        table.insert(QString::fromUtf8(key.attribute("value").value()).toUpper(),
                     QString::fromUtf8(key.attribute("hidCode").value()));
    }
    return true;
}

QString keyDefineValueIn(const KeyDefineTable &table, const QString &name)
{
    return table.value(name);
}
