/*
 * Defines the program's options on one QCommandLineParser, reads a command line into it and
 * answers questions about the result. Parse fills the parser, checks the values and leaves the
 * reason for a refusal in FError. The getters then read the parser again rather than copies of it;
 * only the memory limit is converted and kept by Parse. They are therefore meant to be called
 * after Parse has returned true. WithoutQtOptions and ParseSize are static and touch none of this
 * state.
 */
#include "CommandLine.h"

#include "Cors.h"
#include "Horse.h"
#include "StrToInt.h"

#include <algorithm>
#include <limits>

#include <QCoreApplication>
#include <QHash>

// FParser is declared before the options, so it already exists when the last two initialisers call
// addHelpOption and addVersionOption. Those calls register their options and return them; the
// others are only built here and must be added in the body, or Parse would refuse them as unknown.
// An option with a value name as its last argument, such as port, takes a value; start, headless
// and page have none and are plain switches.
TCommandLine::TCommandLine()
    : FPortOption(QStringLiteral("port"),
        QStringLiteral("Puts <port> into the port field (decimal, or hexadecimal after $ or "
                       "0x; 0 or less means %1).")
            .arg(THorse::cDefaultPort),
        QStringLiteral("port"))
    , FListenOption(QStringLiteral("listen"),
          QStringLiteral("Listens on <address> only: an IPv4 or IPv6 address, or a name such as "
                         "localhost (every address it has). Repeat it for several; without it "
                         "the server listens on every address."),
          QStringLiteral("address"))
    , FCorsOption(QStringLiteral("cors"),
          QStringLiteral("Lets web pages of <origin> (as http://localhost:5173) call the server "
                         "from a browser; * lets every origin. Repeat it for several."),
          QStringLiteral("origin"))
    , FStartOption(QStringLiteral("start"),
          QStringLiteral("Presses Start once the window is shown. Where there is no display, "
                         "the server runs without a window and says where it listens."))
    , FHeadlessOption(QStringLiteral("headless"),
          QStringLiteral("Runs the server without a window, started at once, as --start does "
                         "where there is no display: for a terminal on a desktop or a service."))
    , FMemoryLimitOption(QStringLiteral("memory-limit"),
          QStringLiteral("At most <size> bytes held of uploads (stored texts, uploads being read, "
                         "lookups being answered); K, M or G after the number for KiB, MiB or "
                         "GiB. An upload that does not fit is refused. Default: half of the "
                         "physical memory."),
          QStringLiteral("size"))
    , FAccessLogOption(QStringLiteral("access-log"),
          QStringLiteral("Logs every answer to <file> (- for standard output): one line each in "
                         "the Combined Log Format, with the milliseconds taken at the end. On "
                         "Linux, SIGHUP opens the file again, for rotation."),
          QStringLiteral("file"))
    , FPageOption(QStringLiteral("page"),
          QStringLiteral("Serves the program's own page under /page/ on the same port and "
                         "addresses: the stored pictures listed, previewed, copied and deleted, "
                         "and new ones stored, from a browser."))
    , FHelpOption(FParser.addHelpOption())
    , FVersionOption(FParser.addVersionOption())
{
    FParser.setApplicationDescription(
        QStringLiteral("An HTTP server that turns images into Base64 text and back."));
    FParser.addOption(FPortOption);
    FParser.addOption(FListenOption);
    FParser.addOption(FCorsOption);
    FParser.addOption(FStartOption);
    FParser.addOption(FHeadlessOption);
    FParser.addOption(FMemoryLimitOption);
    FParser.addOption(FAccessLogOption);
    FParser.addOption(FPageOption);
}

QStringList TCommandLine::WithoutQtOptions(
    const QStringList &pArguments, bool *pPlatformGiven, QString *pPlatform)
{
    // Qt's own options of the GUI and widget applications, and whether each takes the
    // next argument as its value.
    static const QHash<QString, bool> cQtOptions = {
        { QStringLiteral("platform"), true }, { QStringLiteral("platformpluginpath"), true },
        { QStringLiteral("platformtheme"), true }, { QStringLiteral("plugin"), true },
        { QStringLiteral("qwindowgeometry"), true }, { QStringLiteral("qwindowtitle"), true },
        { QStringLiteral("qwindowicon"), true }, { QStringLiteral("geometry"), true },
        { QStringLiteral("title"), true }, { QStringLiteral("icon"), true },
        { QStringLiteral("display"), true }, { QStringLiteral("session"), true },
        { QStringLiteral("style"), true }, { QStringLiteral("stylesheet"), true },
        { QStringLiteral("reverse"), false }, { QStringLiteral("widgetcount"), false },
        { QStringLiteral("nograb"), false }, { QStringLiteral("dograb"), false },
        { QStringLiteral("sync"), false },
        { QStringLiteral("qmljsdebugger"), false }, // always as -qmljsdebugger=...
    };
    // Both outputs are reset first, so nothing the caller had in them survives when -platform is
    // absent. Either pointer may be null.
    if (pPlatformGiven)
        *pPlatformGiven = false;
    if (pPlatform)
        pPlatform->clear();
    QStringList lKept;
    for (qsizetype lIndex = 0; lIndex < pArguments.size(); ++lIndex) {
        const QString &lArgument = pArguments.at(lIndex);
        QString lName = lArgument;
        // Kept as they stand: the program's path, anything without a leading dash, and a bare
        // "--". A single "-" gets past this test, but its name is then empty, is not in the table,
        // and so it is kept below.
        if (lIndex == 0 || !lName.startsWith(u'-') || lName == QStringLiteral("--")) {
            lKept.append(lArgument);
            continue;
        }
        lName.remove(0, lName.startsWith(QStringLiteral("--")) ? 2 : 1);
        // -style=NAME and the like carry their value.
        const qsizetype lEquals = lName.indexOf(u'=');
        const QString lBare = lEquals < 0 ? lName : lName.left(lEquals);
        const auto lFound = cQtOptions.constFind(lBare);
        if (lFound == cQtOptions.cend()) {
            lKept.append(lArgument);
            continue;
        }
        if (lBare == QStringLiteral("platform")) {
            if (pPlatformGiven)
                *pPlatformGiven = true;
            if (pPlatform) {
                // With -platform as the last argument there is no value to read: pPlatform stays
                // empty although pPlatformGiven is true. If the option is repeated, a later value
                // replaces the earlier one.
                if (lEquals >= 0)
                    *pPlatform = lName.mid(lEquals + 1);
                else if (lIndex + 1 < pArguments.size())
                    *pPlatform = pArguments.at(lIndex + 1);
            }
        }
        // Steps over the separate value too, which Parse would otherwise refuse as an unexpected
        // argument: "-style fusion --page" leaves --page. After "=" the value is part of this
        // argument, and a skip would swallow the next one.
        if (lEquals < 0 && *lFound)
            ++lIndex;
    }
    return lKept;
}

// A final letter becomes a shift of 10, 20 or 30 bits and is cut off before the number is read:
// 512M gives 512 << 20 = 536870912.
std::optional<std::uint64_t> TCommandLine::ParseSize(const QString &pText)
{
    QString lDigits = pText;
    int lShift = 0;
    if (!lDigits.isEmpty()) {
        switch (lDigits.back().toUpper().unicode()) {
        case 'K':
            lShift = 10;
            break;
        case 'M':
            lShift = 20;
            break;
        case 'G':
            lShift = 30;
            break;
        default:
            break;
        }
    }
    if (lShift != 0)
        lDigits.chop(1);
    // toULongLong alone would also accept spaces around the number. The test for empty is needed
    // because all_of is true for no characters, which is what a lone "K" leaves.
    if (lDigits.isEmpty() || !std::all_of(lDigits.cbegin(), lDigits.cend(), [](QChar pChar) {
            return pChar >= u'0' && pChar <= u'9';
        }))
        return std::nullopt;
    bool lOk = false;
    const qulonglong lNumber = lDigits.toULongLong(&lOk);
    // Comparing with the maximum shifted right finds an overflow before the left shift could lose
    // the top bits. For G the limit is 2^34 - 1: 17179869183G passes, while 17179869184G would be
    // exactly 2^64 and is refused.
    if (!lOk || lNumber == 0 || lNumber > (std::numeric_limits<std::uint64_t>::max() >> lShift))
        return std::nullopt;
    return static_cast<std::uint64_t>(lNumber) << lShift;
}

bool TCommandLine::Parse(const QStringList &pArguments)
{
    FError.clear();
    // QCommandLineParser::parse only reports an error, where process would print it and end the
    // program, so the caller can choose how to show ErrorText.
    if (!FParser.parse(pArguments)) {
        FError = FParser.errorText();
        return false;
    }
    if (!FParser.positionalArguments().isEmpty()) {
        FError = QStringLiteral("Unexpected argument '%1'.")
                     .arg(FParser.positionalArguments().constFirst());
        return false;
    }
    if (PortGiven()) {
        const QString lText = Port();
        const std::optional<int32_t> lPort = TryStrToInt(lText);
        if (!lPort) {
            FError = QStringLiteral("Bad port '%1': not an integer (decimal, or hexadecimal "
                                    "after $ or 0x).")
                         .arg(lText);
            return false;
        }
        if (*lPort > THorse::cMaxPort) {
            FError = QStringLiteral("Bad port '%1': above %2, the highest TCP port.")
                         .arg(lText)
                         .arg(THorse::cMaxPort);
            return false;
        }
    }
    for (const QString &lHost : FParser.values(FListenOption)) {
        if (lHost.trimmed().isEmpty()) {
            FError = QStringLiteral("Bad listen address '%1': empty.").arg(lHost);
            return false;
        }
    }
    // An empty result is how a refused origin shows. CorsOrigins converts the same texts again, so
    // it relies on this loop having turned such values away.
    for (const QString &lOrigin : FParser.values(FCorsOption)) {
        if (TCorsPolicy::NormalOrigin(lOrigin).isEmpty()) {
            FError = QStringLiteral("Bad origin '%1': an origin is a scheme, a host and maybe a "
                                    "port, as http://localhost:5173, or * for every origin.")
                         .arg(lOrigin);
            return false;
        }
    }
    // AccessLog is empty both for an absent option and for an empty value; isSet tells the two
    // apart, and only the second is an error.
    if (FParser.isSet(FAccessLogOption) && AccessLog().isEmpty()) {
        FError = QStringLiteral("Bad access log '': a file name, or - for standard output.");
        return false;
    }
    // Cleared first, so that a later Parse of a line without --memory-limit does not keep the
    // earlier limit.
    FMemoryLimit.reset();
    if (FParser.isSet(FMemoryLimitOption)) {
        const QString lText = FParser.value(FMemoryLimitOption);
        FMemoryLimit = ParseSize(lText);
        if (!FMemoryLimit) {
            FError = QStringLiteral("Bad memory limit '%1': a number of bytes above zero, "
                                    "optionally followed by K, M or G.")
                         .arg(lText);
            return false;
        }
    }
    return true;
}

bool TCommandLine::HelpAsked() const
{
    // --help-all (help with Qt's own options) is Qt's, added with the help option.
    return FParser.isSet(FHelpOption) || FParser.optionNames().contains(QStringLiteral("help-all"));
}

bool TCommandLine::VersionAsked() const
{
    return FParser.isSet(FVersionOption);
}

// HelpAsked without FHelpOption leaves only --help-all. Adding --version makes this false, since
// the version is then what gets printed.
bool TCommandLine::QtHelpAsked() const
{
    // QCommandLineParser::process answers --version first, then --help, then --help-all.
    return HelpAsked() && !FParser.isSet(FHelpOption) && !VersionAsked();
}

bool TCommandLine::PortGiven() const
{
    return FParser.isSet(FPortOption);
}

QString TCommandLine::Port() const
{
    return FParser.value(FPortOption);
}

// Trims again because Parse only checks that something is left after trimming; the parser still
// holds the text as typed.
QStringList TCommandLine::ListenHosts() const
{
    QStringList lHosts;
    for (const QString &lHost : FParser.values(FListenOption))
        lHosts.append(lHost.trimmed());
    return lHosts;
}

QStringList TCommandLine::CorsOrigins() const
{
    QStringList lOrigins;
    for (const QString &lOrigin : FParser.values(FCorsOption))
        lOrigins.append(TCorsPolicy::NormalOrigin(lOrigin));
    return lOrigins;
}

bool TCommandLine::Start() const
{
    return FParser.isSet(FStartOption);
}

bool TCommandLine::Headless() const
{
    return FParser.isSet(FHeadlessOption);
}

QString TCommandLine::AccessLog() const
{
    return FParser.value(FAccessLogOption);
}

bool TCommandLine::Page() const
{
    return FParser.isSet(FPageOption);
}

// process parses pArguments anew, so it must get the same list that Parse accepted; with another
// one it could end the program with an error instead.
void TCommandLine::HandleHelpAndVersion(const QStringList &pArguments)
{
    // Qt's own handling of its built-in options; the arguments were parsed without error.
    if (HelpAsked() || VersionAsked())
        FParser.process(pArguments);
}
