// The program's command line: how TCommandLine reads arguments, and the built program run
// as an operator would run it (headless with --start, help, version, bad options, its window
// and its window's module).
#include "CommandLine.h"
#include "TestHttpClient.h"
#include "TestLoad.h"

#include <csignal>
#include <optional>
#include <utility>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <shellapi.h>
#include <string>
#include <windows.h>
#endif

namespace {

struct TParseCase
{
    QStringList Arguments; // after the program's name
    bool Ok;
    QString Port; // expected text when Ok and --port given
    bool PortGiven;
    bool Start;
    bool Help;
    bool Version;
    QString Error; // expected part of ErrorText when not Ok
};

TEST(CommandLineParse, Cases)
{
    const TParseCase lCases[] = {
        { {}, true, {}, false, false, false, false, {} },
        { { "--start" }, true, {}, false, true, false, false, {} },
        { { "--port", "9001" }, true, "9001", true, false, false, false, {} },
        { { "--port=8080", "--start" }, true, "8080", true, true, false, false, {} },
        // Without a window: Start is not pressed in one, the server starts by itself.
        { { "--headless", "--port", "9001" }, true, "9001", true, false, false, false, {} },
        // The field's rules: hexadecimal, leading blanks, zero or less (which mean 9000).
        { { "--port", "$2328" }, true, "$2328", true, false, false, false, {} },
        { { "--port", "0x2328" }, true, "0x2328", true, false, false, false, {} },
        { { "--port", " 9000" }, true, " 9000", true, false, false, false, {} },
        { { "--port", "0" }, true, "0", true, false, false, false, {} },
        { { "--port", "-1" }, true, "-1", true, false, false, false, {} },
        { { "--port", "65535" }, true, "65535", true, false, false, false, {} },
        { { "--help" }, true, {}, false, false, true, false, {} },
        { { "-h" }, true, {}, false, false, true, false, {} },
        { { "--help-all" }, true, {}, false, false, true, false, {} },
        { { "--version" }, true, {}, false, false, false, true, {} },
        { { "-v" }, true, {}, false, false, false, true, {} },
        // Bad ports: not an integer by the field's rules, or above the highest TCP port.
        { { "--port", "abc" }, false, {}, false, false, false, false, "Bad port 'abc'" },
        { { "--port", "" }, false, {}, false, false, false, false, "Bad port ''" },
        { { "--port", "90 00" }, false, {}, false, false, false, false, "Bad port '90 00'" },
        { { "--port", "9000 " }, false, {}, false, false, false, false, "Bad port '9000 '" },
        { { "--port", "65536" }, false, {}, false, false, false, false, "above 65535" },
        { { "--port", "0x10000" }, false, {}, false, false, false, false, "above 65535" },
        { { "--port", "99999999999" }, false, {}, false, false, false, false, "not an integer" },
        // Bad options and left-over arguments.
        { { "--port" }, false, {}, false, false, false, false, "Missing value after '--port'" },
        { { "--bogus" }, false, {}, false, false, false, false, "Unknown option 'bogus'" },
        { { "-platform", "offscreen" }, false, {}, false, false, false, false,
            "Unknown option" }, // Qt takes its own options away before this parser
        { { "9000" }, false, {}, false, false, false, false, "Unexpected argument '9000'" },
    };
    for (const TParseCase &lCase : lCases) {
        SCOPED_TRACE(lCase.Arguments.join(' ').toStdString());
        TCommandLine lLine;
        const bool lOk = lLine.Parse(QStringList { "Base64Bitmap" } + lCase.Arguments);
        ASSERT_EQ(lOk, lCase.Ok) << lLine.ErrorText().toStdString();
        if (!lOk) {
            EXPECT_TRUE(lLine.ErrorText().contains(lCase.Error)) << lLine.ErrorText().toStdString();
            continue;
        }
        EXPECT_TRUE(lLine.ErrorText().isEmpty());
        EXPECT_EQ(lLine.PortGiven(), lCase.PortGiven);
        EXPECT_EQ(lLine.Port(), lCase.Port);
        EXPECT_EQ(lLine.Start(), lCase.Start);
        EXPECT_EQ(lLine.Headless(), lCase.Arguments.contains("--headless"));
        EXPECT_EQ(lLine.HelpAsked(), lCase.Help);
        EXPECT_EQ(lLine.VersionAsked(), lCase.Version);
    }
}

// --help-all lists the options of the window's application, so only it needs that
// application; Qt answers --version first, then --help, then --help-all.
TEST(CommandLineParse, QtHelpAsked)
{
    const std::pair<QStringList, bool> lCases[] = {
        { { "--help-all" }, true },
        { { "--port", "9000", "--help-all" }, true },
        { { "--help-all", "--help" }, false },
        { { "-h", "--help-all" }, false },
        { { "--help-all", "--version" }, false },
        { { "--help" }, false },
        { { "--version" }, false },
        { {}, false },
    };
    for (const auto &[lArguments, lQtHelp] : lCases) {
        SCOPED_TRACE(lArguments.join(' ').toStdString());
        TCommandLine lLine;
        ASSERT_TRUE(lLine.Parse(QStringList { "Base64Bitmap" } + lArguments));
        EXPECT_EQ(lLine.QtHelpAsked(), lQtHelp);
    }
}

TEST(CommandLineParse, ListenAndCors)
{
    const struct
    {
        QStringList Arguments;
        QStringList Hosts;
        QStringList Origins;
        QString Error; // expected part of ErrorText; empty when the arguments are fine
    } lCases[] = {
        { {}, {}, {}, {} },
        { { "--listen", "127.0.0.1", "--listen", "::1" }, { "127.0.0.1", "::1" }, {}, {} },
        { { "--listen= localhost " }, { "localhost" }, {}, {} },
        // As browsers write origins: lower case, no final "/", no default port.
        { { "--cors", "HTTP://LocalHost:5173/", "--cors", "https://app.test:443" }, {},
            { "http://localhost:5173", "https://app.test" }, {} },
        { { "--cors", "*", "--listen", "localhost" }, { "localhost" }, { "*" }, {} },
        { { "--listen", " " }, {}, {}, "Bad listen address ' ': empty." },
        { { "--listen" }, {}, {}, "Missing value after '--listen'" },
        { { "--cors", "localhost:5173" }, {}, {}, "Bad origin 'localhost:5173'" },
        { { "--cors", "http://app.test/page" }, {}, {}, "Bad origin 'http://app.test/page'" },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Arguments.join(' ').toStdString());
        TCommandLine lLine;
        const bool lOk = lLine.Parse(QStringList { "Base64Bitmap" } + lCase.Arguments);
        ASSERT_EQ(lOk, lCase.Error.isEmpty()) << lLine.ErrorText().toStdString();
        if (!lOk) {
            EXPECT_TRUE(lLine.ErrorText().contains(lCase.Error)) << lLine.ErrorText().toStdString();
            continue;
        }
        EXPECT_EQ(lLine.ListenHosts(), lCase.Hosts);
        EXPECT_EQ(lLine.CorsOrigins(), lCase.Origins);
    }
}

TEST(CommandLineParse, MemoryLimit)
{
    const std::pair<const char *, std::optional<std::uint64_t>> lCases[] = {
        { "1", 1 },
        { "1000", 1000 },
        { "64K", 64 * 1024 },
        { "64k", 64 * 1024 },
        { "512M", 512ull << 20 },
        { "3G", 3ull << 30 },
        { "18446744073709551615", 18446744073709551615ull },
        { "17179869183G", 17179869183ull << 30 },
        { "17179869184G", std::nullopt }, // 2^64
        { "18446744073709551616", std::nullopt },
        { "0", std::nullopt },
        { "0K", std::nullopt },
        { "", std::nullopt },
        { "K", std::nullopt },
        { "1T", std::nullopt },
        { "1.5G", std::nullopt },
        { "-1", std::nullopt },
        { "+1", std::nullopt },
        { " 1", std::nullopt },
        { "1 K", std::nullopt },
        { "1KB", std::nullopt },
    };
    for (const auto &[lText, lBytes] : lCases)
        EXPECT_EQ(TCommandLine::ParseSize(QString::fromLatin1(lText)), lBytes) << lText;

    TCommandLine lLine;
    ASSERT_TRUE(lLine.Parse({ "Base64Bitmap" }));
    EXPECT_FALSE(lLine.MemoryLimit());
    ASSERT_TRUE(lLine.Parse({ "Base64Bitmap", "--memory-limit", "2G" }));
    EXPECT_EQ(lLine.MemoryLimit(), 2ull << 30);
    ASSERT_FALSE(lLine.Parse({ "Base64Bitmap", "--memory-limit", "2X" }));
    EXPECT_EQ(lLine.ErrorText(),
        "Bad memory limit '2X': a number of bytes above zero, optionally followed by K, M or G.");
}

// Qt's own options are taken out before the program's are read, with their values, in
// every form Qt takes them; the program's stay, whatever their place.
TEST(CommandLineParse, WithoutQtOptions)
{
    const struct
    {
        QStringList Arguments; // after the program's name
        QStringList Kept;
        QString Platform; // the platform given (empty: none)
    } lCases[] = {
        { { "--start" }, { "--start" }, {} },
        { { "-platform", "offscreen", "--start" }, { "--start" }, "offscreen" },
        { { "--platform", "minimal", "--port", "1" }, { "--port", "1" }, "minimal" },
        { { "-platform=offscreen", "--headless" }, { "--headless" }, "offscreen" },
        { { "-style=fusion", "-reverse", "--help" }, { "--help" }, {} },
        { { "-style", "fusion", "-qwindowtitle", "--help", "-v" }, { "-v" }, {} },
        { { "-qmljsdebugger=port:1234", "--access-log", "-" }, { "--access-log", "-" }, {} },
        { { "--port", "9000", "-platform", "xcb" }, { "--port", "9000" }, "xcb" },
        { { "--bogus", "x" }, { "--bogus", "x" }, {} },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Arguments.join(' ').toStdString());
        bool lPlatformGiven = lCase.Platform.isEmpty();
        QString lPlatform = QStringLiteral("unset");
        EXPECT_EQ(TCommandLine::WithoutQtOptions(QStringList { "Base64Bitmap" } + lCase.Arguments,
                      &lPlatformGiven, &lPlatform),
            QStringList { "Base64Bitmap" } + lCase.Kept);
        EXPECT_EQ(lPlatformGiven, !lCase.Platform.isEmpty());
        EXPECT_EQ(lPlatform, lCase.Platform);
    }
}

// The built program, run with pArguments. Qt's platform comes from the command line only,
// so that -platform is what makes it run without a display; pDisplay, when given, names an
// X11 display (which nothing here connects to).
class TProgram
{
public:
    explicit TProgram(const QStringList &pArguments, const QString &pDisplay = {},
        const QString &pProgram = QStringLiteral(B64_PROGRAM))
    {
        QProcessEnvironment lEnvironment = QProcessEnvironment::systemEnvironment();
        lEnvironment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        lEnvironment.remove(QStringLiteral("DISPLAY"));
        lEnvironment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (!pDisplay.isEmpty())
            lEnvironment.insert(QStringLiteral("DISPLAY"), pDisplay);
        FProcess.setProcessEnvironment(lEnvironment);
        FProcess.start(pProgram, pArguments);
        FProcess.waitForStarted();
    }
    ~TProgram()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }

    // Waits (generously: a sanitizer build starts slowly) for the program to end.
    bool Finished() { return FProcess.waitForFinished(120000); }
    // Waits for the program to end by itself with pExitCode, and returns its stderr. A
    // sanitizer's report would end it with a code of its own (set for the tests).
    QString ExpectExit(int pExitCode)
    {
        EXPECT_TRUE(Finished());
        const QString lErr = Err();
        EXPECT_EQ(FProcess.exitStatus(), QProcess::NormalExit) << lErr.toStdString();
        EXPECT_EQ(FProcess.exitCode(), pExitCode) << lErr.toStdString();
        EXPECT_FALSE(lErr.contains(QStringLiteral("Sanitizer"))) << lErr.toStdString();
        return lErr;
    }
    int ExitCode() const { return FProcess.exitCode(); }
    // Everything written to stdout so far, its lines ended by LF (Windows ends the lines of
    // a program's text output with CR LF).
    QString Out()
    {
        FOut += QString::fromLocal8Bit(FProcess.readAllStandardOutput()).remove(u'\r');
        return FOut;
    }
    // Waits (generously) until stdout holds pText; false when the program ended first.
    bool WaitForOut(const QString &pText)
    {
        while (!Out().contains(pText)) {
            if (FProcess.state() != QProcess::Running || !FProcess.waitForReadyRead(120000))
                return Out().contains(pText);
        }
        return true;
    }
    QString Err() { return QString::fromLocal8Bit(FProcess.readAllStandardError()); }
    QProcess &Process() { return FProcess; }

private:
    QProcess FProcess;
    QString FOut;
};

TEST(Program, HelpVersionAndBadArguments)
{
    const struct
    {
        QStringList Arguments;
        int ExitCode;
        QString Out; // expected part of stdout
        QString Err; // expected part of stderr
    } lCases[] = {
        { { "-platform", "offscreen", "--help" }, 0, "--port <port>", {} },
        { { "-platform", "offscreen", "--help-all" }, 0, "-platform", {} },
        { { "-platform", "offscreen", "--version" }, 0, "Base64Bitmap " B64_VERSION, {} },
        { { "-platform", "offscreen", "--bogus" }, 1, {}, "Unknown option 'bogus'." },
        { { "-platform", "offscreen", "--port", "abc", "--start" }, 1, {}, "Bad port 'abc'" },
        { { "-platform", "offscreen", "--port", "70000" }, 1, {}, "above 65535" },
        // No display (the environment names none) and no platform given.
        { { "--help" }, 0, "--access-log <file>", {} },
        { { "--help" }, 0, "--page", {} },
        { { "--help-all" }, 0, "-platform", {} },
        { { "--version" }, 0, "Base64Bitmap " B64_VERSION, {} },
        { { "--bogus" }, 1, {}, "Unknown option 'bogus'." },
        { { "--access-log=" }, 1, {}, "Bad access log ''" },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Arguments.join(' ').toStdString());
        TProgram lProgram(lCase.Arguments);
        const QString lErr = lProgram.ExpectExit(lCase.ExitCode);
        const QString lOut = lProgram.Out();
        EXPECT_TRUE(lOut.contains(lCase.Out)) << lOut.toStdString();
        EXPECT_TRUE(lErr.contains(lCase.Err)) << lErr.toStdString();
    }
}

// --help and --version are printed without the window's application: also where the
// platform asked for could not start (no X11 display, or none on Windows), and with nothing
// on stderr from a platform.
TEST(Program, HelpAndVersionNeedNoWindow)
{
    const std::pair<QStringList, QString> lCases[] = {
        { { "-platform", "xcb", "--help" }, "--memory-limit <size>" },
        { { "-platform", "xcb", "--version" }, "Base64Bitmap " B64_VERSION "\n" },
        { { "--version" }, "Base64Bitmap " B64_VERSION "\n" },
    };
    for (const auto &[lArguments, lOut] : lCases) {
        SCOPED_TRACE(lArguments.join(' ').toStdString());
        TProgram lProgram(lArguments);
        EXPECT_EQ(lProgram.ExpectExit(0), QString());
        EXPECT_TRUE(lProgram.Out().contains(lOut)) << lProgram.Out().toStdString();
    }
}

// The first answer of a program that is starting: GET /ping with pHeaders, tried again
// until the server answers, or the program ends or two minutes pass (status 0).
THttpAnswer FirstPong(
    TProgram &pProgram, quint16 pPort, const std::map<QByteArray, QByteArray> &pHeaders = {})
{
    THttpAnswer lAnswer;
    QElapsedTimer lWaited;
    lWaited.start();
    while (lAnswer.Status == 0 && lWaited.elapsed() < 120000
        && pProgram.Process().state() == QProcess::Running) {
        lAnswer = THttpClient(pPort).Request("GET", "/ping", {}, pHeaders);
        if (lAnswer.Status == 0)
            QThread::msleep(100);
    }
    return lAnswer;
}

// Whether the program's stdout can be read while it runs. Under Wine, QProcess sees a
// running program's output only once it ends (a Windows program reading the pipe itself
// gets it at once), so there the lines are looked at after the end.
constexpr bool cOutputWhileRunning =
#if defined(Q_OS_WIN)
    false;
#else
    true;
#endif

// The arguments of a headless run where leaving out the display is not enough: Windows
// always has a desktop to show the window on, so running headless is asked for there.
QStringList Headless(QStringList pArguments)
{
#if defined(Q_OS_WIN)
    pArguments.prepend(QStringLiteral("offscreen"));
    pArguments.prepend(QStringLiteral("-platform"));
#endif
    return pArguments;
}

// The window lives in a module beside the program. A program without it still serves
// headless, and where a window is to be shown it says in one line what is missing.
TEST(Program, WithoutItsModuleTheWindowSaysSo)
{
    const QTemporaryDir lDir;
    const QString lCopy = lDir.filePath(QFileInfo(QStringLiteral(B64_PROGRAM)).fileName());
    ASSERT_TRUE(QFile::copy(QStringLiteral(B64_PROGRAM), lCopy));
    {
        TProgram lProgram({ "-platform", "offscreen", "--port", "9000" }, {}, lCopy);
        const QString lErr = lProgram.ExpectExit(1);
        EXPECT_TRUE(lErr.startsWith(QStringLiteral("Base64Bitmap: cannot show its window: its "
                                                   "module Base64BitmapWindow")))
            << lErr.toStdString();
        // It names where it looked: beside the program first.
        EXPECT_TRUE(lErr.contains(QFileInfo(lDir.path()).fileName())) << lErr.toStdString();
        EXPECT_EQ(lErr.count(u'\n'), 1) << lErr.toStdString();
        EXPECT_EQ(lProgram.Out(), QString());
    }
    const quint16 lPort = FreePort();
    TProgram lProgram(
        Headless({ "--headless", "--port", QString::number(lPort), "--listen", "127.0.0.1" }), {},
        lCopy);
    ASSERT_EQ(FirstPong(lProgram, lPort).Status, 200) << lProgram.Err().toStdString();
    lProgram.Process().terminate();
    EXPECT_EQ(lProgram.ExpectExit(0), QString());
}

// Without a display and without --start, one line says how to run headless.
TEST(Program, WithoutDisplayTheWindowSaysHowToRunHeadless)
{
#if defined(Q_OS_WIN)
    GTEST_SKIP() << "Windows always has a desktop to show the window on";
#endif
    TProgram lProgram({ "-style", "fusion", "--port", "9000" });
    const QString lErr = lProgram.ExpectExit(1);
    EXPECT_TRUE(lErr.contains(
        "cannot show its window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); to "
        "run the server without a window: Base64Bitmap --start [--port PORT]"))
        << lErr.toStdString();
}

// Without a display, --start alone runs headless; --headless does so where a display exists.
// Either way the program says where it listens and nothing else: no window, no platform to
// talk about. The server options reach the server too: the loopback address, pages of one
// origin.
TEST(Program, HeadlessStartServes)
{
    const struct
    {
        QStringList Asked;
        QString Display;
    } lCases[] = {
        { Headless({ "--start" }), {} },
        { { "--headless" }, QStringLiteral(":64") },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Asked.join(' ').toStdString());
        const quint16 lPort = FreePort();
        TProgram lProgram(lCase.Asked
                + QStringList { "--port", QString::number(lPort), "--listen", "127.0.0.1", "--cors",
                    "http://app.test:5173/", "--memory-limit", "4K" },
            lCase.Display);
        const QString lListening = QStringLiteral("Listening on http://127.0.0.1:%1/\n").arg(lPort);
        if (cOutputWhileRunning) {
            ASSERT_TRUE(lProgram.WaitForOut(lListening)) << lProgram.Err().toStdString();
        }
        const THttpAnswer lAnswer
            = FirstPong(lProgram, lPort, { { "Origin", "http://app.test:5173" } });
        ASSERT_EQ(lAnswer.Status, 200) << lProgram.Err().toStdString();
        EXPECT_EQ(lAnswer.Body, "pong");
        EXPECT_EQ(lAnswer.Header("access-control-allow-origin"), "http://app.test:5173");
        // 1,500 bytes and their text fit in 4 KiB; 2,000 bytes and theirs do not.
        EXPECT_EQ(
            THttpClient(lPort).Request("POST", "/bitmap/", QByteArray(1500, 'x')).Status, 201);
        EXPECT_EQ(
            THttpClient(lPort).Request("POST", "/bitmap/", QByteArray(2000, 'x')).Status, 500);
        ASSERT_EQ(lProgram.Process().state(), QProcess::Running) << lProgram.Err().toStdString();
        // Asked to end (SIGTERM; on Windows WM_CLOSE posted to its main thread), it stops the
        // server and ends well.
        lProgram.Process().terminate();
        const QString lErr = lProgram.ExpectExit(0);
        EXPECT_EQ(lProgram.Out(), lListening + "Stopped. Requests answered: 3, errors: 1\n");
        EXPECT_EQ(lErr, QString());
    }
}

// With --page the line after where it listens names the page, and the page is there.
TEST(Program, HeadlessPageSaysWhereItIs)
{
    const quint16 lPort = FreePort();
    TProgram lProgram(
        { "--headless", "--page", "--port", QString::number(lPort), "--listen", "127.0.0.1" },
        QStringLiteral(":64"));
    const QString lLines = QStringLiteral("Listening on http://127.0.0.1:%1/\n"
                                          "Page on http://localhost:%1/page/\n")
                               .arg(lPort);
    if (cOutputWhileRunning) {
        ASSERT_TRUE(lProgram.WaitForOut(lLines)) << lProgram.Err().toStdString();
    }
    ASSERT_EQ(FirstPong(lProgram, lPort, {}).Status, 200) << lProgram.Err().toStdString();
    const THttpAnswer lPage = THttpClient(lPort).Request("GET", "/page/");
    EXPECT_EQ(lPage.Status, 200);
    EXPECT_TRUE(lPage.Header("content-type").startsWith("text/html"));
    lProgram.Process().terminate();
    lProgram.ExpectExit(0);
    EXPECT_TRUE(lProgram.Out().startsWith(lLines)) << lProgram.Out().toStdString();
}

// The program with its window starts and, asked to end, ends with exit code 0; in the
// sanitizer build nothing is left allocated or misused on the way.
TEST(Program, WindowStartsAndEndsWell)
{
#if !defined(Q_OS_LINUX)
    GTEST_SKIP() << "when the program is ready to be asked is read from Linux's /proc";
#else
    TProgram lProgram({ "-platform", "offscreen", "--port", QString::number(FreePort()) });
    // Its handler of SIGTERM is set once the window exists (the mask of the signals it
    // catches, in hexadecimal, bit 0 for signal 1).
    const QString lStatus = QStringLiteral("/proc/%1/status").arg(lProgram.Process().processId());
    const auto lCatchesTerm = [&] {
        QFile lFile(lStatus);
        if (!lFile.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &lLine : lFile.readAll().split('\n'))
            if (lLine.startsWith("SigCgt:"))
                return (lLine.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
        return false;
    };
    QElapsedTimer lWaited;
    lWaited.start();
    while (!lCatchesTerm() && lProgram.Process().state() == QProcess::Running
        && lWaited.elapsed() < 120000)
        QThread::msleep(20);
    ASSERT_TRUE(lCatchesTerm()) << lProgram.Err().toStdString();
    lProgram.Process().terminate();
    lProgram.ExpectExit(0);
    EXPECT_EQ(lProgram.Out(), QString());
#endif
}

// SIGTERM while clients upload and download as fast as they can: the server stops as
// Stop stops it, every connection thread and the log's writer are joined (the log holds
// a line for every answer counted), and the program ends with exit code 0.
TEST(Program, TerminateUnderLoadEndsWell)
{
    const QTemporaryDir lDir;
    const QString lLog = lDir.filePath(QStringLiteral("access.log"));
    const quint16 lPort = FreePort();
    TUploadLoad lLoad(lPort, 16);
    TProgram lProgram(Headless({ "--start", "--port", QString::number(lPort), "--listen",
        "127.0.0.1", "--access-log", lLog }));
    ASSERT_EQ(FirstPong(lProgram, lPort).Status, 200) << lProgram.Err().toStdString();
    lLoad.Go();
    QElapsedTimer lWaited;
    lWaited.start();
    while (lLoad.Uploads() < 200 && lWaited.elapsed() < 120000)
        QThread::msleep(10);
    ASSERT_GE(lLoad.Uploads(), 200) << "the load never got going";
    lProgram.Process().terminate();
    lProgram.ExpectExit(0);
    lLoad.Finish();
    EXPECT_TRUE(lLoad.Wrong().empty()) << lLoad.Wrong().front();

    static const QRegularExpression cStopped(
        QStringLiteral("Stopped. Requests answered: (\\d+), errors: \\d+\n$"));
    const QRegularExpressionMatch lStopped = cStopped.match(lProgram.Out());
    ASSERT_TRUE(lStopped.hasMatch()) << lProgram.Out().toStdString();
    // A line per answer, or a count of the lines dropped had the writer fallen behind.
    QFile lFile(lLog);
    ASSERT_TRUE(lFile.open(QIODevice::ReadOnly));
    qint64 lLogged = 0;
    for (const QByteArray &lLine : lFile.readAll().split('\n')) {
        if (lLine.startsWith("# "))
            lLogged += lLine.mid(2, lLine.indexOf(' ', 2) - 2).toLongLong();
        else if (!lLine.isEmpty())
            ++lLogged;
    }
    EXPECT_EQ(lLogged, lStopped.captured(1).toLongLong());
}

// An access log that cannot be opened fails Start before anything listens, naming the file.
TEST(Program, HeadlessStartWithUnopenableLogEnds)
{
    const QTemporaryDir lDir;
    const QString lLog = lDir.filePath(QStringLiteral("missing/access.log"));
    TProgram lProgram(
        Headless({ "--start", "--port", QString::number(FreePort()), "--access-log", lLog }));
    const QString lErr = lProgram.ExpectExit(1);
    EXPECT_TRUE(lErr.contains(
        QStringLiteral("Start failed: Could not open the access log '%1': ").arg(lLog)))
        << lErr.toStdString();
    EXPECT_FALSE(lProgram.Out().contains(QStringLiteral("Listening")))
        << lProgram.Out().toStdString();
}

// A taken port: the error box's text goes to stderr and, with no screen to show the box
// on, the program ends with exit code 1 instead of waiting for an OK nobody can press.
TEST(Program, HeadlessStartOnTakenPortEnds)
{
    QTcpServer lTaken;
    ASSERT_TRUE(lTaken.listen(QHostAddress::AnyIPv4, 0));
    TProgram lProgram(
        { "-platform", "offscreen", "--start", "--port", QString::number(lTaken.serverPort()) });
    const QString lErr = lProgram.ExpectExit(1);
    EXPECT_TRUE(lErr.contains("Could not bind socket. Address and port are already in use."))
        << lErr.toStdString();
}

// Two copies of the program on one port: the second one's Start fails with the text of
// a taken port, and the first one keeps serving.
TEST(Program, SecondInstanceOnOnePortEnds)
{
    const quint16 lPort = FreePort();
    TProgram lFirst({ "-platform", "offscreen", "--start", "--port", QString::number(lPort) });
    ASSERT_EQ(FirstPong(lFirst, lPort).Status, 200) << lFirst.Err().toStdString();
    TProgram lSecond({ "-platform", "offscreen", "--start", "--port", QString::number(lPort) });
    const QString lErr = lSecond.ExpectExit(1);
    EXPECT_TRUE(lErr.contains("Could not bind socket. Address and port are already in use."))
        << lErr.toStdString();
    EXPECT_EQ(THttpClient(lPort).Request("GET", "/ping").Body, "pong");
}

// The program is a Windows GUI program: no console window opens behind its window
// (the PE header's subsystem), and Explorer shows its icon (an icon resource).
TEST(Program, WindowsExecutableIsAGuiProgramWithAnIcon)
{
    QFile lFile(QStringLiteral(B64_PROGRAM));
    ASSERT_TRUE(lFile.open(QIODevice::ReadOnly));
    const QByteArray lHead = lFile.read(4096);
    if (!lHead.startsWith("MZ"))
        GTEST_SKIP() << "the program is no Windows executable on this system";
    const auto lWord = [&](qsizetype pAt, int pBytes) {
        quint32 lValue = 0;
        for (int lByte = pBytes - 1; lByte >= 0; --lByte)
            lValue = lValue << 8 | quint8(lHead.at(pAt + lByte));
        return lValue;
    };
    const qsizetype lPe = lWord(0x3C, 4);
    ASSERT_LT(lPe + 24 + 70, lHead.size());
    ASSERT_EQ(lHead.mid(lPe, 4), QByteArray("PE\0\0", 4));
    // The optional header follows the 20-byte file header; its subsystem is at 68.
    constexpr quint32 cWindowsGui = 2;
    EXPECT_EQ(lWord(lPe + 24 + 68, 2), cWindowsGui);
#if defined(_WIN32)
    const std::wstring lPath = QStringLiteral(B64_PROGRAM).toStdWString();
    EXPECT_GE(ExtractIconExW(lPath.c_str(), -1, nullptr, nullptr, 0), 1u);
#endif
}

// Start passes the --listen hosts to the server: one that is no address of this machine
// (192.0.2.1, kept for documentation) fails Start, as the error box would say.
TEST(Program, HeadlessStartOnUnavailableAddressEnds)
{
    TProgram lProgram({ "-platform", "offscreen", "--start", "--port", QString::number(FreePort()),
        "--listen", "127.0.0.1", "--listen", "192.0.2.1" });
    ASSERT_TRUE(lProgram.Finished());
    const QString lErr = lProgram.Err();
    EXPECT_EQ(lProgram.ExitCode(), 1);
    EXPECT_TRUE(lErr.contains("Start failed: Could not listen on 192.0.2.1, port "))
        << lErr.toStdString();
}

} // namespace
