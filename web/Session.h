#pragma once

// One connection's requests, read, dispatched and answered one after the other, on a
// TConnectionStream: a client's socket, or a buffer of raw bytes (ServeConnectionBytes).
// Internal to web/.

#include "AccessLog.h"
#include "BodyAdmission.h"
#include "ConnectionStream.h"
#include "Deadline.h"
#include "Message.h"
#include "Settings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>

class TMemoryBudget;
class TRouteTree;

namespace THorseSession {

// What a connection reads into at a time, and the most its read buffer ever holds.
constexpr std::size_t cReadBufferSize = 64 * 1024;
// The most a request head may take, and as much for a chunk-size line with its
// extensions, or for the trailer section after the last chunk: beyond it, a client that
// never ends the line would only make the server wait for more.
constexpr std::uint32_t cHeadLimit = 8 * 1024;

// What every connection of one server run shares.
struct TShared
{
    const TRouteTree &Routes;
    // Requests from routing until their answer is handed to the stream (at most cMaxInDispatch).
    std::atomic<int> &InDispatch;
    // What request bodies reserve before they are read (none: no limit).
    TMemoryBudget *Budget = nullptr;
    THorseSettings Settings {};
};

// Every read and write goes through FTimed, which keeps the connection's deadline: a wait
// on the client that outlasts its timeout fails, and the connection ends without an answer.
class TSession
{
public:
    TSession(const TShared &pShared, TConnectionStream &pStream, TDeadline &pDeadline);

    // Serves requests until the connection ends, then ends our sending side.
    void Run();

private:
    using TErrorCode = boost::system::error_code;
    using TRequestHeader = boost::beast::http::request_header<>;

    // Reads and answers one request; false when the connection ends after it.
    bool ServeOne();
    // What the counts and the access log need of a request once its head has been
    // read (or could not be), and of its answer as it is written.
    void HeadRead();
    void Sent(std::size_t pBytes, std::size_t pHeadBytes);
    // Counts and logs the answer written since the head was read, if any, to the
    // request of pHead (null when its head could not be read).
    void Answered(const TRequestHeader *pHead);
    // Checks the framing of a request whose head has been read, then reads its
    // body; false (after refusing it, if it deserves an answer) when it cannot be served.
    bool ReadBody(TParser &pParser, TBodyAdmission &pAdmission);
    // Reads the rest of the message of pParser, whose head has been read. What waits
    // unparsed in the buffer meanwhile is a chunk-size line or the trailers still
    // arriving: beyond cHeadLimit of them the request is malformed (bad_chunk).
    void ReadRest(TParser &pParser, TErrorCode &pError);
    // Answers a request read in full.
    bool Answer(TParser &pParser, TBodyAdmission &pAdmission);
    // Answers a request that the connection cannot serve, then closes: what the
    // client sends after it is read (within reason) and dropped.
    void Refuse(int pStatus);
    // Answers a request whose body the budget cannot take, then closes.
    // What it holds goes back before the client's remaining bytes are drained.
    void RefuseTooLarge(TParser &pParser, TBodyAdmission &pAdmission);
    // Answers a request beyond the places in dispatch with the busy page, then closes.
    void RefuseBusy(bool pKeepAlive);
    // Drops what a request holds of its body, and gives its reservation back.
    static void DropBody(TParser &pParser, TBodyAdmission &pAdmission);
    // After a refusal: ends our sending side, then reads and drops what the client
    // still sends (the rest of its body: many clients send it all before they read
    // any answer) until it closes or the drain time is up, never storing any of it.
    // Closing with unread bytes would reset the connection, and a reset can destroy
    // the answer before the client reads it.
    void Drain();

    // The write path: the head in FHead, then the body, the bytes or the stream.
    bool WriteResponse(const THorseResponse &pRes, bool pKeepAlive);
    bool WriteStream(const THorseResponse &pRes, bool pKeepAlive, const QByteArray &pContentType,
        const QByteArray &pDisposition, QIODevice &pStream);
    bool Write(const QByteArray &pBody);
    bool CopyStream(QIODevice &pStream, qint64 pSize);

    const TShared &FShared;
    TConnectionStream &FStream;
    TTimedStream FTimed;
    // The first request's head is timed from the connection's start; later ones
    // from their first byte, after the idle wait.
    bool FFirst = true;
    // Never more than cReadBufferSize: a request that would need more is refused.
    boost::beast::flat_buffer FBuffer { cReadBufferSize };
    // Whether the parser's last step read a chunk-size line (ReadRest).
    bool FChunkLine = false;
    std::function<void(std::uint64_t, boost::beast::string_view, TErrorCode &)> FChunkLineSeen
        = [this](std::uint64_t, boost::beast::string_view, TErrorCode &) {
              FChunkLine = true;
          };
    std::string FHead;
    // Whether the request being answered is a HEAD (the answer without its body).
    bool FHeadOnly = false;
    // The headers of the CORS policy that every answer to the current request carries.
    THorseHeaders FCors;
    // The answer being written, for the counts and the log.
    std::string FPeer;
    TAccessEntry FAnswer;
    std::chrono::steady_clock::time_point FAnswerStart;
    std::chrono::steady_clock::time_point FAnswerEnd;
};

} // namespace THorseSession
