// Stands in for a program the client starts (the updater, the crash
// reporter): records what it was started with beside itself, as
// "<program>.args" (each argument followed by a NUL) and then "<program>.fds"
// (the numbers of the descriptors it holds, one a line). Each file is written
// whole, then renamed into place.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool writeWhole(const std::string &path, const std::string &text)
{
    const std::string temp = path + ".tmp";
    FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok && std::rename(temp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Listed before anything of this program's own is opened.
    std::vector<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return 1;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(dir))
            fds.push_back(std::atoi(e->d_name));
    }
    closedir(dir);

    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(argv[i]) + '\0';
    std::string list;
    for (int fd : fds)
        list += std::to_string(fd) + '\n';
    const std::string self = argv[0];
    return writeWhole(self + ".args", args) && writeWhole(self + ".fds", list) ? 0 : 1;
}
