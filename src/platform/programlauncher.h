#pragma once
// Starting desktop programs and opening addresses. Programs named by their
// Windows names map through one table to the desktop's equivalents; every
// start passes an argument list, never one joined command line.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <mutex>
#include <vector>

namespace platform {

struct DesktopProgram
{
    QString program;
    QStringList arguments;
};

// The desktop equivalent of a Windows program name ("calc.exe",
// "notepad.exe", "colorcpl.exe", "mail"): the first candidate found on the
// search path; an empty program when none is installed or the name is unknown.
DesktopProgram desktopProgramFor(const QString &windowsName);

class ProgramLauncher
{
public:
    virtual ~ProgramLauncher() = default;
    // program is a path, as desktopProgramFor() finds it.
    virtual bool startDetached(const QString &program, const QStringList &arguments) = 0;
    virtual bool openUrl(const QUrl &url) = 0;
};

ProgramLauncher &programLauncher();
void setProgramLauncher(std::shared_ptr<ProgramLauncher> launcher); // null: the real one

// Starts the desktop equivalent of a Windows program name; false when there is none.
bool startWindowsProgram(const QString &windowsName);

class RecordingProgramLauncher : public ProgramLauncher
{
public:
    struct Start
    {
        QString program;
        QStringList arguments;
    };
    std::vector<Start> starts() const;
    std::vector<QUrl> urls() const;
    bool startDetached(const QString &program, const QStringList &arguments) override;
    bool openUrl(const QUrl &url) override;

private:
    mutable std::mutex m_lock;
    std::vector<Start> m_starts;
    std::vector<QUrl> m_urls;
};

} // namespace platform
