#pragma once
// Collects what pugixml prints into one byte string.
#include <pugixml.hpp>

#include <string>

struct xml_string_writer : pugi::xml_writer
{
    std::string result;

    void write(const void *data, size_t size) override
    {
        result.append(static_cast<const char *>(data), size);
    }
};
