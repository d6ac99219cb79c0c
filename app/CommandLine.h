#pragma once

#include <cstdint>
#include <optional>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// The program's own command line: Base64Bitmap [--port N] [--listen ADDRESS]... [--cors ORIGIN]...
// [--memory-limit SIZE] [--access-log FILE] [--page] [--start] [--headless] [--help] [--version].
// Qt's options (-platform, -style, ...) are taken out before this sees them: by QApplication,
// or by WithoutQtOptions when the line is read before the application exists.
class TCommandLine
{
public:
    TCommandLine();

    // Reads pArguments (the program's path first). False when an option is unknown, a
    // value is missing, an argument is left over or the port is bad; ErrorText says why.
    // A port is bad when the Start button would refuse it: the text is not an integer by
    // the port field's rules (StrToInt), or it is above 65535. Zero or less is accepted
    // and means 9000, as in the field. A --listen value may not be blank (whether it names
    // an address of this machine shows at Start); a --cors value must be an origin or "*".
    bool Parse(const QStringList &pArguments);
    QString ErrorText() const { return FError; }

    bool HelpAsked() const;
    bool VersionAsked() const;
    // Whether what HandleHelpAndVersion prints is the help with Qt's own options (--help-all
    // without --help or --version): those of the application that shows the window.
    bool QtHelpAsked() const;
    // Whether --port was given, and its text as given (it goes into the port field as is).
    bool PortGiven() const;
    QString Port() const;
    // The --listen values, trimmed, in the order given (none: every address).
    QStringList ListenHosts() const;
    // The --cors values as browsers write origins (TCorsPolicy::NormalOrigin), in order.
    QStringList CorsOrigins() const;
    // Whether Start is to be pressed once the window is shown.
    bool Start() const;
    // Whether the server is to run without a window, started at once, even where a display
    // exists.
    bool Headless() const;
    // The file given with --access-log ("-": standard output; empty: none).
    QString AccessLog() const;
    // Whether the page is served under /page/ (--page).
    bool Page() const;
    // The memory budget of uploads given with --memory-limit, in bytes (nullopt: not given).
    std::optional<std::uint64_t> MemoryLimit() const { return FMemoryLimit; }

    // A size as --memory-limit takes it: decimal digits, then optionally K, M or G
    // (either case; powers of 1024). Nullopt for anything else, for zero and for a
    // size above 2^64 - 1.
    static std::optional<std::uint64_t> ParseSize(const QString &pText);

    // pArguments without the options that QGuiApplication and QApplication take for
    // themselves (-platform NAME, -style=NAME, -reverse, ...; with one dash or two),
    // so that the program's own can be read before the application exists.
    // pPlatformGiven tells whether -platform was among them, pPlatform the name it gave.
    static QStringList WithoutQtOptions(const QStringList &pArguments,
        bool *pPlatformGiven = nullptr, QString *pPlatform = nullptr);

    // After a successful Parse: --help, --help-all and --version are printed as Qt
    // programs print them (stdout, or a message box where there is no console) and the
    // process ends with exit code 0; otherwise this returns.
    void HandleHelpAndVersion(const QStringList &pArguments);

private:
    QCommandLineParser FParser;
    QCommandLineOption FPortOption;
    QCommandLineOption FListenOption;
    QCommandLineOption FCorsOption;
    QCommandLineOption FStartOption;
    QCommandLineOption FHeadlessOption;
    QCommandLineOption FMemoryLimitOption;
    QCommandLineOption FAccessLogOption;
    QCommandLineOption FPageOption;
    QCommandLineOption FHelpOption;
    QCommandLineOption FVersionOption;
    QString FError;
    std::optional<std::uint64_t> FMemoryLimit;
};
