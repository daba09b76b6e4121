#pragma once
// A device data handler over the emulator with the four built-in driver
// definitions, the listed devices as device map, and configuration texts
// that the tests hand in the way the pages leave them in the file cache.
#include "device/device_data_handler.h"
#include "emulatorfixture.h"

#include <QMap>

#include <memory>

class DeviceDataTest : public EmulatorTest
{
protected:
    void SetUp() override
    {
        EmulatorTest::SetUp();
        m_handler = std::make_unique<device_data_handler>();
        for (const char *v : {"M1.0", "M2.0", "K1.0", "K2.0"})
            m_handler->loadDriverDefinition(QStringLiteral(":/drive/") + QLatin1String(v));
        useListedDevices(m_handler->deviceFunctions());
        device_data_handler::setConfigurationProvider([this] { return m_files; });
        m_control.clearLog();
    }

    void TearDown() override
    {
        device_data_handler::setConfigurationProvider(nullptr);
        EmulatorTest::TearDown();
    }

    device_data_handler &h() { return *m_handler; }

    // Back to the emulator's default devices, with nothing written.
    void freshDevices()
    {
        if (m_control.flush)
            m_control.flush();
        QFile::remove(m_statePath);
        ASSERT_EQ(m_control.reset(), 2);
        m_control.clearLog();
    }

    QByteArray memory(int device, int address, int length) const
    {
        QByteArray out(length, 0);
        m_control.readMemory(device, address, reinterpret_cast<unsigned char *>(out.data()), length);
        return out;
    }

    static QByteArray bytes(std::initializer_list<int> values)
    {
        QByteArray out;
        for (int v : values)
            out.append(char(v));
        return out;
    }

    // The first bytes, the rest zero up to length.
    static QByteArray padded(std::initializer_list<int> values, int length)
    {
        QByteArray out = bytes(values);
        out.append(QByteArray(length - out.size(), 0));
        return out;
    }

    QMap<QString, QString> m_files;
    std::unique_ptr<device_data_handler> m_handler;
};

// A profile as the pages write it: the device key under Conf key 2, the keys
// of one mode, each with its function as first child element.
class ProfileText
{
public:
    explicit ProfileText(const QString &deviceKey) : m_deviceKey(deviceKey) {}

    struct Key
    {
        QString index, length, name, type, value;
        QMap<QString, QString> play; // PlayCount, PlayWay, ..., Lod
        QString lightValue;          // Value of a lighting key
    };

    ProfileText &key(const Key &k)
    {
        m_keys << k;
        return *this;
    }
    ProfileText &function(const QString &index, const QString &length, const QString &type, const QString &value,
                          const QMap<QString, QString> &play = {})
    {
        return key({index, length, QStringLiteral("Button") + index, type, value, play, QString()});
    }
    ProfileText &lighting(const QString &index, const QString &length, const QString &name, const QString &value)
    {
        return key({index, length, name, QString(), QString(), {}, value});
    }

    QString text() const
    {
        QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Configuration>\n"
                                     "  <Conf>\n    <Key Index=\"1\" Value=\"Profile 1\" />\n"
                                     "    <Key Index=\"2\" Value=\"%1\" />\n  </Conf>\n  <Mode Index=\"0\">\n")
                          .arg(m_deviceKey.toHtmlEscaped());
        for (const Key &k : m_keys) {
            QString attrs = QStringLiteral("Index=\"%1\" Length=\"%2\" Name=\"%3\" Value=\"%4\"")
                                .arg(k.index, k.length, k.name.toHtmlEscaped(), k.lightValue.toHtmlEscaped());
            for (auto it = k.play.begin(); it != k.play.end(); ++it)
                attrs += QStringLiteral(" %1=\"%2\"").arg(it.key(), it.value().toHtmlEscaped());
            if (k.type.isEmpty())
                out += QStringLiteral("    <Key %1 />\n").arg(attrs);
            else
                out += QStringLiteral("    <Key %1>\n      <Function Type=\"%2\" Value=\"%3\" />\n    </Key>\n")
                           .arg(attrs, k.type, k.value.toHtmlEscaped());
        }
        return out + QStringLiteral("  </Mode>\n</Configuration>\n");
    }

private:
    QString m_deviceKey;
    QList<Key> m_keys;
};
