#pragma once

// The log of requests: one line per answer sent, in the Combined Log Format with the
// time taken in milliseconds at the end, and the counts of answers and errors.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QString>

// How many answers the server has sent, and how many of them were errors (status
// 400 or above). Any thread counts; the window reads them.
struct TAnswerCounts
{
    std::atomic<std::uint64_t> Answers { 0 };
    std::atomic<std::uint64_t> Errors { 0 };

    void Count(int pStatus)
    {
        Answers.fetch_add(1, std::memory_order_relaxed);
        if (pStatus >= 400)
            Errors.fetch_add(1, std::memory_order_relaxed);
    }
};

// What a line says of one answer. TText is std::string_view where a connection hands
// an answer over (its texts borrowed for the call), std::string where the log keeps it.
template<class TText> struct TAccessFields
{
    TText Client; // the client's address; empty when unknown
    std::chrono::system_clock::time_point Time; // when the request's head had been read
    TText Method; // empty when the head could not be read
    TText Target;
    unsigned Version = 11; // as Beast gives it: 11 is HTTP/1.1
    TText Referer;
    TText UserAgent;
    int Status = 0;
    std::uint64_t BodyBytes = 0;
    std::int64_t Milliseconds = 0;
};
using TAccessEntry = TAccessFields<std::string_view>;
using TAccessRecord = TAccessFields<std::string>;

// Where the lines go: a file, standard output, or a test's own.
class TAccessSink
{
public:
    virtual ~TAccessSink() = default;
    // Writes pLines; an empty text when written, otherwise why not.
    virtual QString Write(const QByteArray &pLines) = 0;
    // Opens the file again under its name (after it was moved away); the error as Write.
    virtual QString Reopen() { return QString(); }
    // The file's name as the messages show it.
    virtual QString Name() const = 0;
};

// The log: connection threads add records to a bounded queue, one writer thread
// formats and writes them, a batch every 20 ms (sooner when the queue is
// half full). Adding never waits for the disk: a full queue drops
// the record and counts it, and the count is written as a line of its own once
// the writer has caught up. A write that fails is told once on stderr; the log
// then stops taking records, and the server goes on.
class TAccessLog
{
public:
    static constexpr std::size_t cDefaultCapacity = 16 * 1024;

    explicit TAccessLog(
        std::unique_ptr<TAccessSink> pSink, std::size_t pCapacity = cDefaultCapacity);
    // Writes what is queued, then ends the writer thread.
    ~TAccessLog();
    TAccessLog(const TAccessLog &) = delete;
    TAccessLog &operator=(const TAccessLog &) = delete;

    // pPath opened for appending ("-": standard output); throws TException naming
    // the file when it cannot be opened.
    static std::unique_ptr<TAccessSink> OpenFile(const QString &pPath);

    // Any thread: queues a copy of pEntry, or drops and counts it when the queue is full.
    void Add(const TAccessEntry &pEntry);
    // The writer opens the file again before its next write.
    void Reopen();
    // Records dropped so far for want of room, and whether a write has failed.
    std::uint64_t Dropped() const;
    bool Failed() const { return FFailed.load(std::memory_order_relaxed); }

    // The line of pRecord (with its final newline), its time as pTime shows it.
    static void AppendLine(std::string &pOut, const TAccessRecord &pRecord, std::string_view pTime);
    // A time as the log shows it: [17/Dec/2026:19:00:53 +0100], in local time.
    static std::string TimeText(std::chrono::system_clock::time_point pTime);

private:
    void Write();
    // Stops the log after a failed write or reopen, with one line on stderr.
    void Fail(const QString &pError);

    std::unique_ptr<TAccessSink> FSink;
    const std::size_t FCapacity;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    // The first FQueued records of FQueue are queued; the others are slots kept for reuse.
    std::vector<TAccessRecord> FQueue; // guarded by FLock
    std::size_t FQueued = 0; // guarded by FLock
    std::uint64_t FDropped = 0; // guarded by FLock; since the last line that told it
    std::uint64_t FDroppedTotal = 0; // guarded by FLock
    bool FReopen = false; // guarded by FLock
    bool FEnding = false; // guarded by FLock
    std::atomic<bool> FFailed { false };
    std::thread FWriter;
};
