/* Preloaded into the client by the compositing tests: GL context creation,
 * through GLX and EGL, fails from the OXA_GL_FAIL_FROM-th call on (from the
 * first when unset), as on a machine whose OpenGL is broken or exhausted.
 * Each call is noted in the file OXA_GL_FAIL_LOG names. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_int calls;

static void note(const char *text)
{
    const char *path = getenv("OXA_GL_FAIL_LOG");
    if (!path)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)!write(fd, text, strlen(text));
    close(fd);
}

__attribute__((constructor)) static void loaded(void)
{
    note("loaded\n");
}

/* Whether this call is one that fails. */
static int refuse(const char *name)
{
    const char *from = getenv("OXA_GL_FAIL_FROM");
    const int first = from ? atoi(from) : 1;
    const int n = atomic_fetch_add(&calls, 1) + 1;
    const int refused = n >= first;
    note(refused ? "refused " : "created ");
    note(name);
    note("\n");
    return refused;
}

/* The library's own function: next after this one, or in the library when
 * that was loaded privately. */
static void *realSymbol(const char *name, const char *library)
{
    void *found = dlsym(RTLD_NEXT, name);
    if (!found) {
        void *handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
        if (handle)
            found = dlsym(handle, name);
    }
    return found;
}

typedef void *(*CreateContext)(void *, void *, void *, int);
typedef void *(*CreateNewContext)(void *, void *, int, void *, int);
typedef void *(*CreateContextAttribs)(void *, void *, void *, int, const int *);
typedef void *(*GetProcAddress)(const unsigned char *);
typedef void *(*EglCreateContext)(void *, void *, void *, const int *);

static CreateContextAttribs realAttribs;

void *glXCreateContext(void *display, void *visual, void *share, int direct)
{
    if (refuse("glXCreateContext"))
        return NULL;
    const CreateContext real = (CreateContext)realSymbol("glXCreateContext", "libGL.so.1");
    return real ? real(display, visual, share, direct) : NULL;
}

void *glXCreateNewContext(void *display, void *config, int type, void *share, int direct)
{
    if (refuse("glXCreateNewContext"))
        return NULL;
    const CreateNewContext real = (CreateNewContext)realSymbol("glXCreateNewContext", "libGL.so.1");
    return real ? real(display, config, type, share, direct) : NULL;
}

static void *createContextAttribs(void *display, void *config, void *share, int direct, const int *attributes)
{
    if (refuse("glXCreateContextAttribsARB"))
        return NULL;
    return realAttribs ? realAttribs(display, config, share, direct, attributes) : NULL;
}

/* Qt finds glXCreateContextAttribsARB through these. */
static void *procAddress(const char *symbol, const unsigned char *name)
{
    const GetProcAddress real = (GetProcAddress)realSymbol(symbol, "libGL.so.1");
    void *found = real ? real(name) : NULL;
    if (found && strcmp((const char *)name, "glXCreateContextAttribsARB") == 0) {
        realAttribs = (CreateContextAttribs)found;
        return (void *)createContextAttribs;
    }
    return found;
}

void *glXGetProcAddressARB(const unsigned char *name)
{
    return procAddress("glXGetProcAddressARB", name);
}

void *glXGetProcAddress(const unsigned char *name)
{
    return procAddress("glXGetProcAddress", name);
}

void *eglCreateContext(void *display, void *config, void *share, const int *attributes)
{
    if (refuse("eglCreateContext"))
        return NULL;
    const EglCreateContext real = (EglCreateContext)realSymbol("eglCreateContext", "libEGL.so.1");
    return real ? real(display, config, share, attributes) : NULL;
}
