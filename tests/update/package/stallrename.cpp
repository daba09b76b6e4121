// Loaded into a process under test (LD_PRELOAD): its first rename of an
// unpack temporary waits while the file named by OXA_TEST_STALL_RENAME
// exists, after making it. The test sees the temporary in place and can
// kill the process there, or remove the file to let it go on.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int renameat(int olddir, const char *oldpath, int newdir, const char *newpath)
{
    using Rename = int (*)(int, const char *, int, const char *);
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat"));
    static bool stalled = false;
    const char *flag = std::getenv("OXA_TEST_STALL_RENAME");
    if (flag && *flag && !stalled && std::strncmp(oldpath, ".unpack-", 8) == 0) {
        stalled = true;
        const int fd = ::open(flag, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        while (::access(flag, F_OK) == 0)
            ::usleep(1000);
    }
    return real(olddir, oldpath, newdir, newpath);
}
