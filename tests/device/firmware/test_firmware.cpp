// Firmware jobs on their own threads against the emulated library, with the
// waits recorded instead of slept.
#include "core/applog.h"
#include "device/cupdatefirmware.h"
#include "device/firmwarejobs.h"
#include "devicedatafixture.h"
#include "firmwarefile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

class FirmwareTest : public DeviceDataTest
{
protected:
    void SetUp() override
    {
        DeviceDataTest::SetUp();
        CupdateFirmware::setEventSink([this](const QString &status) {
            std::lock_guard<std::mutex> g(m_lock);
            m_events << status;
            m_changed.notify_all();
        });
    }

    void TearDown() override
    {
        CupdateFirmware::setEventSink(nullptr);
        for (auto &t : m_threads) {
            t->quit();
            t->wait();
        }
        qDeleteAll(m_jobs);
        DeviceDataTest::TearDown();
    }

    QString imagePath(const QByteArray &file, const char *name = "update.bin")
    {
        const QString path = m_dir.filePath(QLatin1String(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(file);
        return path;
    }

    // Creates a job on a thread of its own and starts the thread.
    CupdateFirmware *start(const QString &path, int perWaitMs = 0)
    {
        m_threads.push_back(std::make_unique<QThread>());
        auto *job = new CupdateFirmware(m_threads.back().get(), path, 1);
        m_jobs << job;
        recordWaits(*job, perWaitMs);
        m_threads.back()->start();
        return job;
    }

    // The job's waits are recorded, each slept for perWaitMs instead.
    void recordWaits(CupdateFirmware &job, int perWaitMs)
    {
        job.handler()->setWaiter([this, perWaitMs](int ms) {
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_waits << ms;
            }
            if (perWaitMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(perWaitMs));
        });
    }

    void clearEvents()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.clear();
    }

    QStringList events(int n)
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_changed.wait_for(g, std::chrono::seconds(30), [&] { return m_events.size() >= n; });
        return m_events;
    }

    QByteArray flash(int device) const
    {
        QByteArray out(128 * 1024, 0);
        out.resize(m_control.readFlash(device, reinterpret_cast<unsigned char *>(out.data()), out.size()));
        return out;
    }

    QString keyboardPath() { return h().deviceFunctions().deviceList().value(kKeyboardKey).value("DevicePath").toString(); }
    ListedDevice firstListed() { return h().deviceFunctions().getDevices().firstListed(); }
    // The library calls made so far but the listings: those that reach a device.
    QStringList deviceCalls() const
    {
        QStringList out;
        for (const QString &line : m_control.log())
            if (!line.startsWith(QLatin1String("dcDevices")))
                out << line;
        return out;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    QStringList m_events;
    QList<int> m_waits;
    std::vector<std::unique_ptr<QThread>> m_threads;
    QList<CupdateFirmware *> m_jobs;
};

TEST_F(FirmwareTest, ValidImageFlashesTheFirstListedDevice)
{
    const QString kbPath = keyboardPath();
    const QString kbId = h().deviceFunctions().deviceList().value(kKeyboardKey).value("DeviceId").toString();
    const QByteArray image = pattern(4000);
    const QString path = imagePath(firmwareFile(image));
    m_control.clearLog();

    start(path);
    EXPECT_EQ(events(1), QStringList{"updated"});
    EXPECT_EQ(flash(kKeyboard), image);
    EXPECT_EQ(m_control.firmwareVersion(kKeyboard), 106);
    EXPECT_EQ(m_control.bootLoader(kKeyboard), 0);
    EXPECT_EQ(m_control.firmwareVersion(kMouse), 103);
    EXPECT_TRUE(flash(kMouse).isEmpty());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(m_waits, QList<int>({12000, 2000, 20, 20, 20, 2000, 100, 10000}));

    const QStringList log = m_control.log();
    const QStringList want = {
        "Reset " + kbId + " a=1 b=0",
        "DeviceExist Vid_258a&Pid_ff12 HID\\Vid_258a&Pid_ff12",
        "EraseRom " + kbPath,
        "WriteRom " + kbPath + " length=2000 offset=0",
        "WriteRom " + kbPath + " length=2000 offset=2000",
        "WriteRom " + kbPath + " length=0 offset=4000",
        "CheckRom " + kbPath + " size=4000 check=" + QString::number(m_control.romCheckValue(
                                   reinterpret_cast<const unsigned char *>(image.constData()), 4000)),
        "dcUpdateVersion " + kbPath + " a=2 b=17",
    };
    // The table is read when the job is made (the device it is for) and
    // again when it runs (where that device is listed now).
    ASSERT_EQ(log.size(), want.size() + 2) << log.join('\n').toStdString();
    EXPECT_TRUE(log.at(0).startsWith("dcDevices"));
    EXPECT_TRUE(log.at(1).startsWith("dcDevices"));
    EXPECT_EQ(log.mid(2), want);
}

TEST_F(FirmwareTest, TheLastChunkCarriesTheRest)
{
    const QString kbPath = keyboardPath();
    const QByteArray image = pattern(2500, 3);
    start(imagePath(firmwareFile(image)));
    EXPECT_EQ(events(1), QStringList{"updated"});
    EXPECT_EQ(flash(kKeyboard), image);
    const QStringList writes = m_control.log().filter("WriteRom");
    EXPECT_EQ(writes, QStringList({"WriteRom " + kbPath + " length=2000 offset=0",
                                   "WriteRom " + kbPath + " length=500 offset=2000"}));
    EXPECT_EQ(m_waits.count(20), 2);
}

TEST_F(FirmwareTest, FailuresSendUpdateFailed)
{
    struct Case
    {
        const char *name;
        QByteArray file;        // empty: no file at all
        const char *inject;     // export made to fail
        bool noDevices;
        const char *lastCall;   // the last call made to a device (listing aside), "" for none at all
        bool fileStays;         // nothing was flashed: the image is kept for another try
    };
    const QByteArray image = pattern(3000);
    QByteArray badCheck = firmwareFile(image);
    badCheck[FirmwareImage::CheckOffset] = char(badCheck[FirmwareImage::CheckOffset] + 1);
    const Case cases[] = {
        {"no file", QByteArray(), nullptr, false, "", false},
        {"check failure", badCheck, nullptr, false, "CheckRom", false},
        {"no boot loader", firmwareFile(image), "Reset", false, "DeviceExist", false},
        {"no device", firmwareFile(image), nullptr, true, "", true},
        {"version update", firmwareFile(image), "dcUpdateVersion", false, "dcUpdateVersion", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshDevices();
        if (c.noDevices)
            setDevices({});
        if (c.inject)
            m_control.injectFailure(c.inject, -1);
        clearEvents();
        const QString path = c.file.isEmpty() ? m_dir.filePath("missing.bin") : imagePath(c.file);
        start(path);
        EXPECT_EQ(events(1), QStringList{"updatefailed"});
        EXPECT_EQ(QFile::exists(path), c.fileStays);
        const QStringList log = deviceCalls();
        EXPECT_EQ(log.isEmpty() ? QString() : log.last().section(' ', 0, 0), QLatin1String(c.lastCall));
        if (!c.noDevices) {
            EXPECT_EQ(m_control.firmwareVersion(kKeyboard), 105);
        }
        QFile::remove(path);
    }
}

// A job flashes the device that was listed first when it was made, wherever
// the table lists it when it runs; when that device has gone, it flashes no
// other, says so in the log, and keeps the image.
TEST_F(FirmwareTest, AJobFlashesOnlyTheDeviceItWasMadeFor)
{
    QTemporaryDir logDir;
    applog::setLogFile(logDir.filePath("app.log"));
    const QJsonObject keyboard = device(kKeyboardKey, "\\\\?\\hid#vid_258a&pid_0049#1", "HID\\KB1");
    const QJsonObject mouse = device(kMouseKey, "\\\\?\\hid#vid_258a&pid_0036#2", "HID\\MS1");
    const QByteArray image = pattern(3000, 8);
    const struct
    {
        const char *name;
        QJsonArray listedAtItsTurn;
        int flashed; // the entry flashed then, -1 for none
    } cases[] = {
        {"still first", {keyboard, mouse}, 0},
        {"listed second now", {mouse, keyboard}, 1},
        {"gone", {mouse}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setDevices({keyboard, mouse});
        clearEvents();
        const QString path = imagePath(firmwareFile(image));
        m_threads.push_back(std::make_unique<QThread>());
        auto *job = new CupdateFirmware(m_threads.back().get(), path, 1);
        m_jobs << job;
        recordWaits(*job, 0);
        setDevices(c.listedAtItsTurn);
        m_threads.back()->start();
        EXPECT_EQ(events(1), QStringList{c.flashed < 0 ? "updatefailed" : "updated"});
        for (int i = 0; i < c.listedAtItsTurn.size(); ++i) {
            EXPECT_EQ(flash(i), i == c.flashed ? image : QByteArray()) << "entry " << i;
        }
        EXPECT_EQ(QFile::exists(path), c.flashed < 0);
        QFile::remove(path);
    }
    QFile log(applog::logFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count("the device it was asked for ('\\\\?\\hid#vid_258a&pid_0049#1') is not listed any more"), 1);
    applog::setLogFile(QString());
}

// A file that cannot hold an image is refused before any call reaches a
// device: the device stays out of its boot loader with its flash as it was,
// and the file stays where it is.
TEST_F(FirmwareTest, RefusedFilesLeaveTheDeviceAsItWas)
{
    const QByteArray image = pattern(3000);
    const QByteArray full = firmwareFile(image);
    struct Case
    {
        const char *name;
        QByteArray file;
    };
    const Case cases[] = {
        {"header only", full.left(8)},
        {"cut at 3000 bytes", full.left(3000)},
        {"cut before the check value ends", full.left(FirmwareImage::MinimumFileSize - 1)},
        {"image size 0", firmwareFile(image, FirmwareImage::Magic, 0, 0)},
        {"bad magic", firmwareFile(image, 0x1017)},
        {"second word", firmwareFile(image, FirmwareImage::Magic, 1)},
        {"size past the image area", firmwareFile(image, FirmwareImage::Magic, 0, FirmwareImage::ImageCapacity + 1)},
        {"longer than the record", full + QByteArray(1, 0)},
    };
    const QByteArray flashed = pattern(500, 9);
    QJsonObject keyboard = device("KB2101V105", "\\\\?\\hid#vid_258a&pid_0049#1");
    keyboard.insert("flash", QString::fromLatin1(flashed.toHex()));
    keyboard.insert("firmwareVersion", 105);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setDevices({keyboard});
        m_control.clearLog();
        clearEvents();
        const QString path = imagePath(c.file);
        start(path);
        EXPECT_EQ(events(1), QStringList{"updatefailed"});
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_EQ(deviceCalls(), QStringList());
        EXPECT_EQ(m_control.bootLoader(0), 0);
        EXPECT_EQ(flash(0), flashed);
        EXPECT_EQ(m_control.firmwareVersion(0), 105);
        QFile::remove(path);
    }

    // A file that ends with the check value holds every field that is read.
    setDevices({keyboard});
    clearEvents();
    start(imagePath(full.left(FirmwareImage::MinimumFileSize)));
    EXPECT_EQ(events(1), QStringList{"updated"});
    EXPECT_EQ(flash(0), image);
}

// A second job waits for the first: their device calls never interleave.
TEST_F(FirmwareTest, TwoJobsNeverRunAtOnce)
{
    const QString first = imagePath(firmwareFile(pattern(6000, 1)), "first.bin");
    const QString second = imagePath(firmwareFile(pattern(5000, 2)), "second.bin");
    start(first, 2);
    start(second, 2);
    EXPECT_EQ(events(2), QStringList({"updated", "updated"}));
    EXPECT_EQ(m_control.firmwareVersion(kKeyboard), 107);

    // Each sequence runs from its boot-loader switch to its version update.
    QStringList order;
    for (const QString &line : m_control.log())
        if (!line.startsWith("dcDevices") && !line.startsWith("WriteRom"))
            order << line.section(' ', 0, 0);
    const QStringList one = {"Reset", "DeviceExist", "EraseRom", "CheckRom", "dcUpdateVersion"};
    EXPECT_EQ(order, one + one);
}

// The main window's jobs: one flashing at a time, each thread gone with its
// job; at shutdown the waiting jobs are dropped and the running one finishes.
TEST_F(FirmwareTest, QueuedJobsRunInTurnAndShutdownDropsTheWaitingOnes)
{
    FirmwareJobs jobs;
    const auto slow = [this](CupdateFirmware &job) { recordWaits(job, 20); };
    QStringList files;
    for (int i = 0; i < 5; ++i)
        files << imagePath(firmwareFile(pattern(3000, i)), ("fw" + QByteArray::number(i) + ".bin").constData());

    jobs.start(files.at(0), 1, firstListed(), slow);
    jobs.start(files.at(1), 0, firstListed(), slow);
    EXPECT_EQ(jobs.count(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return jobs.count() == 0; }, 30000));
    EXPECT_EQ(events(2), QStringList({"updated", "updated"}));
    EXPECT_EQ(m_control.firmwareVersion(kKeyboard), 107);

    clearEvents();
    for (int i = 2; i < 5; ++i)
        jobs.start(files.at(i), 1, firstListed(), slow);
    ASSERT_TRUE(jobs.runningThread());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(files.at(2)); }, 10000));
    jobs.shutdown();
    QStringList outcomes = events(3);
    outcomes.sort();
    EXPECT_EQ(outcomes, QStringList({"updated", "updatefailed", "updatefailed"}));
    EXPECT_EQ(jobs.count(), 0);
    EXPECT_EQ(m_control.firmwareVersion(kKeyboard), 108);
    EXPECT_TRUE(QFile::exists(files.at(3)));
    EXPECT_TRUE(QFile::exists(files.at(4)));

    // Nothing starts any more.
    clearEvents();
    jobs.start(files.at(3), 1, firstListed(), slow);
    EXPECT_EQ(events(1), QStringList{"updatefailed"});
    EXPECT_EQ(jobs.count(), 0);
    EXPECT_TRUE(QFile::exists(files.at(3)));
}

// Behind a running flash at most maxWaiting jobs wait, each no more than
// its image path until its turn; later ones are refused at once with
// "updatefailed" and a log line. Every job's end is told, run or refused.
TEST_F(FirmwareTest, TheQueueIsBoundAndAWaitingJobIsMadeOnlyWhenItStarts)
{
    QTemporaryDir logDir;
    applog::setLogFile(logDir.filePath("app.log"));
    FirmwareJobs jobs;
    int prepared = 0, ended = 0;
    std::atomic<bool> release{false};
    const auto prepare = [&](CupdateFirmware &job) {
        ++prepared;
        job.handler()->setWaiter([&release](int) {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    };
    const auto end = [&ended] { ++ended; };
    jobs.start(imagePath(firmwareFile(pattern(3000, 1)), "running.bin"), 1, firstListed(), prepare, end);
    const int refused = 100;
    for (int i = 0; i < FirmwareJobs::maxWaiting + refused; ++i)
        jobs.start(m_dir.filePath(QStringLiteral("missing%1.bin").arg(i)), 1, firstListed(), prepare, end);
    EXPECT_EQ(jobs.count(), 1 + FirmwareJobs::maxWaiting);
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(ended, refused);
    EXPECT_EQ(events(refused).count(QStringLiteral("updatefailed")), refused);
    QFile log(applog::logFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count("is not flashed: 64 jobs are waiting already"), refused);

    // The waiting ones run in turn once the flash is done.
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return jobs.count() == 0; }, 30000));
    EXPECT_EQ(prepared, 1 + FirmwareJobs::maxWaiting);
    EXPECT_EQ(ended, 1 + FirmwareJobs::maxWaiting + refused);
    applog::setLogFile(QString());
}

TEST(DeviceThreadTest, HandlerMovesOntoItsThreadAndStartsIt)
{
    QThread thread;
    auto *handler = new device_data_handler(&thread);
    EXPECT_EQ(handler->thread(), &thread);
    EXPECT_EQ(handler->deviceFunctions().thread(), &thread);
    EXPECT_TRUE(thread.isRunning());
    thread.quit();
    thread.wait();
    delete handler;
}

} // namespace
