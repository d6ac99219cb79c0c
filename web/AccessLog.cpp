#include "AccessLog.h"

#include "Exception.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace {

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

// A field between double quotes: a quote and a backslash get a backslash before
// them, control characters and bytes beyond ASCII are written as \xHH, so that no
// client can end a field or a line early, or send a terminal its own controls.
void AppendQuoted(std::string &pOut, std::string_view pText)
{
    static constexpr char cHex[] = "0123456789abcdef";
    pOut += '"';
    if (pText.empty())
        pOut += '-';
    for (const char lChar : pText) {
        const auto lByte = static_cast<unsigned char>(lChar);
        if (lByte < 0x20 || lByte >= 0x7f) {
            pOut += "\\x";
            pOut += cHex[lByte >> 4];
            pOut += cHex[lByte & 0xf];
        } else {
            if (lChar == '"' || lChar == '\\')
                pOut += '\\';
            pOut += lChar;
        }
    }
    pOut += '"';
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

void TAccessLog::Add(TAccessRecord &&pRecord)
{
    if (Failed())
        return;
    bool lWasEmpty = false;
    {
        std::lock_guard lLock(FLock);
        if (FQueue.size() >= FCapacity) {
            ++FDropped;
            ++FDroppedTotal;
            return;
        }
        lWasEmpty = FQueue.empty();
        FQueue.push_back(std::move(pRecord));
    }
    // The writer waits only on an empty queue; otherwise it comes round by itself.
    if (lWasEmpty)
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
        FWake.wait(lLock, [&] { return !FQueue.empty() || FDropped > 0 || FReopen || FEnding; });
        lBatch.swap(FQueue);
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
        for (const TAccessRecord &lRecord : lBatch) {
            const std::int64_t lThisSecond = std::chrono::duration_cast<std::chrono::seconds>(
                lRecord.Request.Time.time_since_epoch())
                                                 .count();
            if (lThisSecond != lSecond) {
                lSecond = lThisSecond;
                lTime = TimeText(lRecord.Request.Time);
            }
            AppendLine(lText, lRecord, lTime);
        }
        // The dropped records came after the ones written: the queue was full.
        if (lDropped > 0)
            lText += "# " + std::to_string(lDropped) + (lDropped == 1 ? " line" : " lines")
                + " dropped: the log fell behind\n";
        lBatch.clear();
        if (!lText.empty() && !Failed()) {
            lBytes.setRawData(lText.data(), static_cast<qsizetype>(lText.size()));
            if (const QString lError = FSink->Write(lBytes); !lError.isEmpty())
                Fail(lError);
        }

        lLock.lock();
        if (lEnding && FQueue.empty() && FDropped == 0)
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
    const TAccessRequest &lRequest = pRecord.Request;
    pOut += lRequest.Client.empty() ? std::string_view("-") : lRequest.Client;
    pOut += " - - ";
    pOut += pTime;
    pOut += ' ';
    AppendQuoted(pOut, lRequest.RequestLine);
    std::array<char, 64> lNumbers {};
    // No body sent is "-" in this format.
    if (pRecord.BodyBytes == 0)
        std::snprintf(lNumbers.data(), lNumbers.size(), " %d - ", pRecord.Status);
    else
        std::snprintf(lNumbers.data(), lNumbers.size(), " %d %" PRIu64 " ", pRecord.Status,
            pRecord.BodyBytes);
    pOut += lNumbers.data();
    AppendQuoted(pOut, lRequest.Referer);
    pOut += ' ';
    AppendQuoted(pOut, lRequest.UserAgent);
    std::snprintf(lNumbers.data(), lNumbers.size(), " %" PRId64 "\n", pRecord.Milliseconds);
    pOut += lNumbers.data();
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
