/*
 * Parses the XML, then copies the attributes of the first row whose "Name" equals the root's
 * "name" into the profile map.
 */
#include "core/clientprofile.h"

#include <pugixml.hpp>

#include <cstring>

bool loadClientProfileFrom(const QByteArray &xml, ClientProfile &profile)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size()), pugi::parse_default))
        return false;

    profile.clear();
    const pugi::xml_node root = doc.child("root");
    const char *name = root.attribute("name").value();

    // The rows need not all be "client" elements once the first one is found.
    for (pugi::xml_node node = root.child("client"); node; node = node.next_sibling()) {
        const pugi::xml_attribute rowName = node.attribute("Name");
        // The !rowName test matters when the root has no name: both values would then read as "",
        // and a row without "Name" would match.
        if (!rowName || std::strcmp(rowName.value(), name) != 0)
            continue;
        for (const pugi::xml_attribute &attr : node.attributes())
            profile.insert(QString::fromUtf8(attr.name()), QString::fromUtf8(attr.value()));
        break;
    }
    return true;
}
