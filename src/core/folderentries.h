#pragma once
// The names in a folder opened as a descriptor, read through a copy of it so
// that the caller's descriptor stays as it is.
#include <functional>

// Calls visit with each name in the folder dir but "." and ".."; false when
// the folder cannot be read.
bool forEachFolderEntry(int dir, const std::function<void(const char *name)> &visit);
