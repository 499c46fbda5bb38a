// The view page's own files, built into the program from tools/view/page
// (Embed.cmake writes their bytes out as arrays).
#pragma once

#include <cstddef>

namespace orrery::view {

struct PageFile {
    const char* name;  // the file's name, served at "/" + name ("/" for index.html)
    const char* type;  // its Content-Type
    const unsigned char* data;
    std::size_t size;
};

extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

}  // namespace orrery::view
