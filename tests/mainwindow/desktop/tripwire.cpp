// A plug-in of the kind the network module loads every one of (bearer
// engines): loaded, it makes the file named by OXA_TEST_TRIPWIRE. A page
// that puts it where the runtime looks for plug-ins must never get it run.
#include <QObject>
#include <QtPlugin>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Tripwire
{
    Tripwire()
    {
        const char *path = std::getenv("OXA_TEST_TRIPWIRE");
        const int fd = path && *path ? ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600) : -1;
        if (fd >= 0)
            ::close(fd);
    }
} tripwire;

} // namespace

class TripwirePlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QBearerEngineFactoryInterface" FILE "tripwire.json")
};

#include "tripwire.moc"
