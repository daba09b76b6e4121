#pragma once
// The program's folder is the pages' (they write files and unpack packages
// into it), so the runtime takes no plug-ins from it: only the installed ones.

// Before the application object exists: keeps the program's folder off the
// plug-in paths that the application object sets up (and loads the platform
// plug-ins from) when it is made.
void keepProgramFolderOffPluginPaths();

// With the application object: takes the program's folder off the plug-in
// paths should it be there; true when it was not.
bool programFolderOffPluginPaths();
