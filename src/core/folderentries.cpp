/*
 * Hands each entry name except "." and ".." to a callback, in whatever order the system lists
 * them.
 */
#include "folderentries.h"

#include <cstring>
#include <dirent.h>
#include <unistd.h>

bool forEachFolderEntry(int dir, const std::function<void(const char *name)> &visit)
{
    // closedir() also closes the descriptor it was given, so a copy is listed and the caller's
    // stays open.
    const int listed = ::dup(dir);
    DIR *d = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!d) {
        if (listed >= 0)
            ::close(listed);
        return false;
    }
    ::rewinddir(d); // the copy shares its position with dir
    while (const dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            visit(e->d_name);
    }
    ::closedir(d);
    return true;
}
