/*
 * Turns a Windows program name into an installed desktop program and starts it through a
 * replaceable launcher. startWindowsProgram() looks the name up in a fixed table, takes the first
 * candidate present on the search path, and passes its resolved path and arguments to the current
 * launcher. That launcher is shared by the process behind a mutex and built on first use; the
 * recording one only keeps requests in memory, under its own lock.
 */
#include "platform/programlauncher.h"

#include "platform/detachedprocess.h"

#include <QDesktopServices>
#include <QStandardPaths>

namespace platform {

namespace {

struct Candidate
{
    const char *program;
    std::initializer_list<const char *> arguments;
};

struct Row
{
    const char *windowsName;
    std::initializer_list<Candidate> candidates;
};

// Order is preference: candidates are tried from left to right and the first one installed wins.
const Row kPrograms[] = {
    {"calc.exe", {{"gnome-calculator", {}}, {"kcalc", {}}, {"galculator", {}}, {"mate-calc", {}}, {"xcalc", {}}}},
    {"notepad.exe", {{"gnome-text-editor", {}}, {"gedit", {}}, {"kate", {}}, {"mousepad", {}}, {"pluma", {}}, {"xed", {}}}},
    {"colorcpl.exe", {{"gnome-control-center", {"color"}}, {"systemsettings", {"kcm_colors"}}, {"xfce4-display-settings", {}}}},
    // The user's mail program: the desktop's handler of mailto addresses.
    {"mail", {{"xdg-open", {"mailto:"}}}},
};

class QtProgramLauncher : public ProgramLauncher
{
public:
    // Through our own start, so the program gets none of the client's
    // descriptors; it stays in the client's current folder.
    bool startDetached(const QString &program, const QStringList &arguments) override
    {
        return DetachedProcess().start(program, arguments, QString());
    }
    bool openUrl(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

std::mutex g_lock;
std::shared_ptr<ProgramLauncher> g_launcher;

} // namespace

DesktopProgram desktopProgramFor(const QString &windowsName)
{
    for (const Row &row : kPrograms) {
        if (windowsName.compare(QLatin1String(row.windowsName), Qt::CaseInsensitive) != 0)
            continue;
        // With kcalc installed but not gnome-calculator, "CALC.EXE" gives the path of kcalc and an
        // empty argument list.
        for (const Candidate &c : row.candidates) {
            const QString path = QStandardPaths::findExecutable(QString::fromLatin1(c.program));
            if (path.isEmpty())
                continue;
            DesktopProgram p;
            p.program = path;
            for (const char *a : c.arguments)
                p.arguments << QString::fromLatin1(a);
            return p;
        }
    }
    // Reached for an unknown name and also for a known one with no candidate installed; callers
    // tell both by the empty program.
    return {};
}

ProgramLauncher &programLauncher()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_launcher)
        g_launcher = std::make_shared<QtProgramLauncher>();
    // The lock covers only the lookup and creation, not the use of the result: the reference is
    // valid only while the launcher has an owner, so don't keep it across setProgramLauncher().
    return *g_launcher;
}

void setProgramLauncher(std::shared_ptr<ProgramLauncher> launcher)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // After a null, the next programLauncher() call builds a new Qt launcher.
    g_launcher = std::move(launcher);
}

bool startWindowsProgram(const QString &windowsName)
{
    const DesktopProgram p = desktopProgramFor(windowsName);
    if (p.program.isEmpty())
        return false;
    return programLauncher().startDetached(p.program, p.arguments);
}

std::vector<RecordingProgramLauncher::Start> RecordingProgramLauncher::starts() const
{
    // The copy is made under the lock, so later starts don't change what the caller holds.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_starts;
}

std::vector<QUrl> RecordingProgramLauncher::urls() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_urls;
}

bool RecordingProgramLauncher::startDetached(const QString &program, const QStringList &arguments)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_starts.push_back({program, arguments});
    return true;
}

bool RecordingProgramLauncher::openUrl(const QUrl &url)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_urls.push_back(url);
    return true;
}

} // namespace platform
