#include "AccessLog.h"

#include "Exception.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace {

// How long the lines wait in the queue at most before they are written: often enough
// that each batch is short, since the writer takes a core from the connections while
// it writes.
constexpr auto cWriteInterval = std::chrono::milliseconds(20);

// A file opened for appending, or standard output. Unbuffered: the writer hands
// over whole batches, and a failed write shows at once instead of at a later flush.
class TFileSink : public TAccessSink
{
public:
    explicit TFileSink(const QString &pPath)
        : FPath(pPath)
    {
        if (!Open())
            throw TException(QStringLiteral("Could not open the access log %1: %2.")
                                 .arg(Name(), FFile.errorString()));
    }

    QString Write(const QByteArray &pLines) override
    {
        if (FFile.write(pLines) != pLines.size() || (FPath == u'-' && !FFile.flush()))
            return FFile.errorString();
        return QString();
    }

    QString Reopen() override
    {
        if (FPath == u'-')
            return QString();
        FFile.close();
        return Open() ? QString() : FFile.errorString();
    }

    QString Name() const override
    {
        return FPath == u'-' ? QStringLiteral("(standard output)") : u'\'' + FPath + u'\'';
    }

private:
    bool Open()
    {
        if (FPath == u'-')
            return FFile.open(stdout, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
        FFile.setFileName(FPath);
        // A device or a pipe has no end to append at (and nothing to truncate).
        const QFileInfo lInfo(FPath);
        const bool lAppend = !lInfo.exists() || lInfo.isFile();
        return FFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered
            | (lAppend ? QIODevice::Append : QIODevice::OpenModeFlag::NotOpen));
    }

    QString FPath;
    QFile FFile;
};

// Text of a field between double quotes: a quote and a backslash get a backslash
// before them, control characters and bytes beyond ASCII are written as \xHH, so that
// no client can end a field or a line early, or send a terminal its own controls.
void AppendEscaped(std::string &pOut, std::string_view pText)
{
    static constexpr char cHex[] = "0123456789abcdef";
    const auto lPlain = [](char pChar) {
        const auto lByte = static_cast<unsigned char>(pChar);
        return lByte >= 0x20 && lByte < 0x7f && pChar != '"' && pChar != '\\';
    };
    // Runs of plain characters, which are nearly all of them, go in at once.
    for (std::size_t lAt = 0; lAt < pText.size();) {
        std::size_t lEnd = lAt;
        while (lEnd < pText.size() && lPlain(pText[lEnd]))
            ++lEnd;
        pOut.append(pText.substr(lAt, lEnd - lAt));
        if (lEnd == pText.size())
            break;
        const auto lByte = static_cast<unsigned char>(pText[lEnd]);
        if (lByte < 0x20 || lByte >= 0x7f) {
            pOut += "\\x";
            pOut += cHex[lByte >> 4];
            pOut += cHex[lByte & 0xf];
        } else {
            pOut += '\\';
            pOut += pText[lEnd];
        }
        lAt = lEnd + 1;
    }
}

// A field between double quotes; "-" when empty.
void AppendQuoted(std::string &pOut, std::string_view pText)
{
    pOut += '"';
    if (pText.empty())
        pOut += '-';
    AppendEscaped(pOut, pText);
    pOut += '"';
}

template<class TNumber> void AppendNumber(std::string &pOut, TNumber pNumber)
{
    std::array<char, 24> lDigits {};
    const auto lEnd = std::to_chars(lDigits.data(), lDigits.data() + lDigits.size(), pNumber).ptr;
    pOut.append(lDigits.data(), lEnd);
}

} // namespace

TAccessLog::TAccessLog(std::unique_ptr<TAccessSink> pSink, std::size_t pCapacity)
    : FSink(std::move(pSink))
    , FCapacity(pCapacity)
{
    FWriter = std::thread([this] { Write(); });
}

TAccessLog::~TAccessLog()
{
    {
        std::lock_guard lLock(FLock);
        FEnding = true;
    }
    FWake.notify_one();
    FWriter.join();
}

std::unique_ptr<TAccessSink> TAccessLog::OpenFile(const QString &pPath)
{
    return std::make_unique<TFileSink>(pPath);
}

void TAccessLog::Add(const TAccessEntry &pEntry)
{
    if (Failed())
        return;
    bool lHalfFull = false;
    {
        std::lock_guard lLock(FLock);
        if (FQueued >= FCapacity) {
            ++FDropped;
            ++FDroppedTotal;
            return;
        }
        // A slot that a batch before used keeps its texts' room: copying into it
        // allocates nothing once the lines have their usual lengths.
        if (FQueued == FQueue.size())
            FQueue.emplace_back();
        TAccessRecord &lSlot = FQueue[FQueued++];
        lSlot.Client = pEntry.Client;
        lSlot.Time = pEntry.Time;
        lSlot.Method = pEntry.Method;
        lSlot.Target = pEntry.Target;
        lSlot.Version = pEntry.Version;
        lSlot.Referer = pEntry.Referer;
        lSlot.UserAgent = pEntry.UserAgent;
        lSlot.Status = pEntry.Status;
        lSlot.BodyBytes = pEntry.BodyBytes;
        lSlot.Milliseconds = pEntry.Milliseconds;
        lHalfFull = FQueued == (FCapacity + 1) / 2;
    }
    // The writer comes round by itself every cWriteInterval; waking it for every line
    // would cost a connection a system call, and the writer a turn on a core, per answer.
    if (lHalfFull)
        FWake.notify_one();
}

void TAccessLog::Reopen()
{
    {
        std::lock_guard lLock(FLock);
        FReopen = true;
    }
    FWake.notify_one();
}

std::uint64_t TAccessLog::Dropped() const
{
    std::lock_guard lLock(FLock);
    return FDroppedTotal;
}

void TAccessLog::Write()
{
    std::vector<TAccessRecord> lBatch;
    std::string lText;
    QByteArray lBytes;
    // The time text changes once a second; many lines share it.
    std::int64_t lSecond = -1;
    std::string lTime;
    std::unique_lock lLock(FLock);
    for (;;) {
        FWake.wait_for(lLock, cWriteInterval,
            [&] { return FQueued >= (FCapacity + 1) / 2 || FReopen || FEnding; });
        lBatch.swap(FQueue);
        const std::size_t lCount = std::exchange(FQueued, 0);
        const std::uint64_t lDropped = std::exchange(FDropped, 0);
        const bool lReopen = std::exchange(FReopen, false);
        const bool lEnding = FEnding;
        lLock.unlock();

        if (lReopen && !Failed()) {
            const QString lError = FSink->Reopen();
            if (!lError.isEmpty())
                Fail(lError);
        }
        lText.clear();
        for (std::size_t lIndex = 0; lIndex < lCount; ++lIndex) {
            const TAccessRecord &lRecord = lBatch[lIndex];
            const std::int64_t lThisSecond
                = std::chrono::duration_cast<std::chrono::seconds>(lRecord.Time.time_since_epoch())
                      .count();
            if (lThisSecond != lSecond) {
                lSecond = lThisSecond;
                lTime = TimeText(lRecord.Time);
            }
            AppendLine(lText, lRecord, lTime);
        }
        // The dropped records came after the ones written: the queue was full.
        if (lDropped > 0)
            lText += "# " + std::to_string(lDropped) + (lDropped == 1 ? " line" : " lines")
                + " dropped: the log fell behind\n";
        if (!lText.empty() && !Failed()) {
            lBytes.setRawData(lText.data(), static_cast<qsizetype>(lText.size()));
            if (const QString lError = FSink->Write(lBytes); !lError.isEmpty())
                Fail(lError);
        }

        lLock.lock();
        if (lEnding && FQueued == 0 && FDropped == 0)
            return;
    }
}

void TAccessLog::Fail(const QString &pError)
{
    if (!FFailed.exchange(true))
        std::fprintf(stderr,
            "The access log %s could not be written (%s): it stops here, "
            "the server goes on.\n",
            qPrintable(FSink->Name()), qPrintable(pError));
}

void TAccessLog::AppendLine(std::string &pOut, const TAccessRecord &pRecord, std::string_view pTime)
{
    pOut += pRecord.Client.empty() ? std::string_view("-") : std::string_view(pRecord.Client);
    pOut += " - - ";
    pOut += pTime;
    pOut += " \"";
    if (pRecord.Method.empty()) {
        pOut += '-';
    } else {
        AppendEscaped(pOut, pRecord.Method);
        pOut += ' ';
        AppendEscaped(pOut, pRecord.Target);
        pOut += " HTTP/";
        pOut += static_cast<char>('0' + pRecord.Version / 10 % 10);
        pOut += '.';
        pOut += static_cast<char>('0' + pRecord.Version % 10);
    }
    pOut += '"';
    pOut += ' ';
    AppendNumber(pOut, pRecord.Status);
    pOut += ' ';
    // No body sent is "-" in this format.
    if (pRecord.BodyBytes == 0)
        pOut += '-';
    else
        AppendNumber(pOut, pRecord.BodyBytes);
    pOut += ' ';
    AppendQuoted(pOut, pRecord.Referer);
    pOut += ' ';
    AppendQuoted(pOut, pRecord.UserAgent);
    pOut += ' ';
    AppendNumber(pOut, pRecord.Milliseconds);
    pOut += '\n';
}

std::string TAccessLog::TimeText(std::chrono::system_clock::time_point pTime)
{
    static constexpr std::array<const char *, 12> cMonths
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const QDateTime lLocal = QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(pTime.time_since_epoch()).count());
    const QDate lDate = lLocal.date();
    const QTime lClock = lLocal.time();
    const int lOffset = lLocal.offsetFromUtc() / 60;
    const int lAbsOffset = std::abs(lOffset);
    std::array<char, 64> lText {};
    std::snprintf(lText.data(), lText.size(), "[%02d/%s/%04d:%02d:%02d:%02d %c%02d%02d]",
        lDate.day(), cMonths[static_cast<std::size_t>(lDate.month() - 1)], lDate.year(),
        lClock.hour(), lClock.minute(), lClock.second(), lOffset < 0 ? '-' : '+', lAbsOffset / 60,
        lAbsOffset % 60);
    return lText.data();
}
