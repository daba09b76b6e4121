#pragma once
// What a page's XML may cost, and printing the nodes an XPath selects in it:
// shared by the file cache and the XPath worker program, so it uses no Qt.
#include <pugixml.hpp>

#include <cstddef>
#include <string>

namespace xmlquery {

// No element may lie deeper, and nothing printed from a file may be longer:
// indentation grows with the depth of every line.
constexpr int maxDepth = 256;
constexpr std::size_t maxText = 16 * 1024 * 1024;

enum class Outcome : unsigned char {
    Printed = 0,     // text: the printed nodes
    NotXml = 1,      // the text does not parse
    TooDeep = 2,
    BadXpath = 3,    // text: what the XPath parser said
    TooLarge = 4,    // what was selected prints to more than maxText
    OutOfMemory = 5,
};

struct Result
{
    Outcome outcome = Outcome::NotXml;
    std::string text;
};

// True when an element lies deeper than limit below the document.
bool deeperThan(pugi::xml_document &doc, int limit);

// Parses xml (UTF-8), selects xpath and prints each selected element with
// one tab per level; attributes print nothing.
Result run(const char *xml, std::size_t size, const char *xpath);

} // namespace xmlquery
