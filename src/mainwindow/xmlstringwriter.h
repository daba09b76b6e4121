#pragma once
// Collects what pugixml prints into one byte string, up to a limit.
#include <pugixml.hpp>

#include <string>

struct xml_string_writer : pugi::xml_writer
{
    std::string result;
    // Nothing beyond this many bytes is kept; overflow tells that some was cut.
    size_t limit = std::string::npos;
    bool overflow = false;

    void write(const void *data, size_t size) override
    {
        if (overflow || size > limit - result.size()) {
            overflow = true;
            return;
        }
        result.append(static_cast<const char *>(data), size);
    }
};
