/*
 * Parses a UTF-8 text, selects nodes in it with an XPath and prints them; a parse error, a bad
 * XPath or a broken limit comes back as an outcome. The depth is checked before anything is
 * selected or printed, and the writer stops keeping output at its own limit.
 */
#include "xmlquery.h"

#include "mainwindow/xmlstringwriter.h"

#include <new>

namespace xmlquery {

bool deeperThan(pugi::xml_document &doc, int limit)
{
    struct Walker : pugi::xml_tree_walker
    {
        int limit = 0;
        bool deep = false;
        bool for_each(pugi::xml_node &) override
        {
            // depth() is 0 for the document's own children.
            if (depth() >= limit) {
                // Text nodes count too: with limit 2, an element inside the root passes at depth
                // 1, but text inside that element is at depth 2 and ends the walk.
                deep = true;
                return false;
            }
            return true;
        }
    } walker;
    walker.limit = limit;
    doc.traverse(walker);
    return walker.deep;
}

Result run(const char *xml, std::size_t size, const char *xpath)
{
    Result result;
    try {
        pugi::xml_document doc;
        if (!doc.load_buffer(xml, size, pugi::parse_default, pugi::encoding_utf8))
            return result;
        if (deeperThan(doc, maxDepth)) {
            result.outcome = Outcome::TooDeep;
            return result;
        }
        xml_string_writer writer;
        writer.limit = maxText;
        const pugi::xpath_node_set nodes = doc.select_nodes(xpath);
        for (const pugi::xpath_node &node : nodes)
            node.node().print(writer, "\t", pugi::format_default, pugi::encoding_utf8, 0);
        // What was printed before the cut is dropped, not handed on as if complete.
        if (writer.overflow) {
            result.outcome = Outcome::TooLarge;
            return result;
        }
        result.outcome = Outcome::Printed;
        result.text = std::move(writer.result);
    } catch (const pugi::xpath_exception &e) {
        // An XPath that parses but gives no node set, such as count(//a), ends here too.
        result.outcome = Outcome::BadXpath;
        result.text = e.what();
    } catch (const std::bad_alloc &) {
        result.outcome = Outcome::OutOfMemory;
        result.text.clear();
    }
    return result;
}

} // namespace xmlquery
