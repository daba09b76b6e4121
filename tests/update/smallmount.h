#pragma once
// A tmpfs of the given size mounted at path for the life of the object: a
// disk that fills up (mounting needs root).
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <sys/mount.h>

class SmallMount
{
public:
    SmallMount(const QString &path, int bytes) : m_path(path)
    {
        QDir().mkpath(path);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0)
            m_mounted = true;
        else
            m_error = errno;
    }
    ~SmallMount()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    SmallMount(const SmallMount &) = delete;
    SmallMount &operator=(const SmallMount &) = delete;

    bool ok() const { return m_mounted; }
    int error() const { return m_error; }
    QString path() const { return m_path; }

private:
    QString m_path;
    bool m_mounted = false;
    int m_error = 0;
};
