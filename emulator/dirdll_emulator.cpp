// Stand-in for the second closed library. Its one entry is exported under its
// C++ (decorated) name, as the client looks it up; nothing calls it.
__attribute__((visibility("default"))) char *DirDllEntry(char *, char *, char *)
{
    return nullptr;
}
