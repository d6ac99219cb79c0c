#pragma once

// The HTTP clients of the server tests: a raw one that sends any bytes and reads
// answers off the wire, and a request-level one on top of it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QLockFile>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

constexpr int cTimeoutSeconds = 30;

struct THttpReply
{
    int Status = 0;
    std::map<std::string, std::string> Headers; // names in lower case
    std::string Body;

    std::string Header(const std::string &pName) const
    {
        const auto lFound = Headers.find(pName);
        return lFound == Headers.end() ? std::string() : lFound->second;
    }
};

// A raw HTTP/1.1 client on one loopback connection: it sends any bytes and reads
// answers off the wire as they come (a 100 answer is one answer). Every wait ends
// after cTimeout with a test failure. Usable on any thread.
class TRawHttpClient
{
public:
    explicit TRawHttpClient(uint16_t pPort)
    {
        boost::system::error_code lError;
        FSocket.connect(
            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), pPort),
            lError);
        FConnected = !lError;
    }

    bool Connected() const { return FConnected; }

    bool Send(const std::string &pData)
    {
        boost::system::error_code lError;
        boost::asio::write(FSocket, boost::asio::buffer(pData), lError);
        return !lError;
    }

    // Ends the connection with a reset instead of an orderly close.
    void Reset()
    {
        boost::system::error_code lError;
        FSocket.set_option(boost::asio::socket_base::linger(true, 0), lError);
        FSocket.close(lError);
    }

    void ShutdownSend()
    {
        boost::system::error_code lError;
        FSocket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, lError);
    }

    // One response; nullopt when the connection ends (or nothing comes) first.
    std::optional<THttpReply> Read(bool pHeadRequest = false)
    {
        const std::size_t lEnd = ReadUntil("\r\n\r\n");
        if (lEnd == std::string::npos)
            return std::nullopt;
        THttpReply lReply;
        const std::string lHead = FBuffer.substr(0, lEnd);
        FBuffer.erase(0, lEnd + 4);
        std::size_t lLineEnd = lHead.find("\r\n");
        const std::string lStatusLine = lHead.substr(0, lLineEnd);
        if (lStatusLine.size() < 12 || lStatusLine.compare(0, 9, "HTTP/1.1 ") != 0)
            return std::nullopt;
        lReply.Status = std::stoi(lStatusLine.substr(9, 3));
        lReply.Headers["(reason)"] = lStatusLine.substr(13);
        while (lLineEnd != std::string::npos) {
            const std::size_t lStart = lLineEnd + 2;
            lLineEnd = lHead.find("\r\n", lStart);
            const std::string lLine = lHead.substr(lStart, lLineEnd - lStart);
            const std::size_t lColon = lLine.find(':');
            std::string lName = lLine.substr(0, lColon);
            for (char &lChar : lName)
                lChar = static_cast<char>(std::tolower(static_cast<unsigned char>(lChar)));
            lReply.Headers[lName] = lLine.substr(lLine.find_first_not_of(' ', lColon + 1));
        }
        if (!pHeadRequest && lReply.Status != 100) {
            const std::string lLengthText = lReply.Header("content-length");
            const std::size_t lLength = lLengthText.empty() ? 0 : std::stoul(lLengthText);
            if (!ReadAtLeast(lLength))
                return std::nullopt;
            lReply.Body = FBuffer.substr(0, lLength);
            FBuffer.erase(0, lLength);
        }
        return lReply;
    }

    std::optional<THttpReply> Request(const std::string &pData, bool pHeadRequest = false)
    {
        if (!Send(pData))
            return std::nullopt;
        return Read(pHeadRequest);
    }

    // True when the server has closed the connection (end of stream or reset)
    // and sent nothing more.
    bool Closed()
    {
        if (!FBuffer.empty())
            return false;
        // A read after the end of the stream was seen may wait for nothing.
        return FEnded || (!ReadAtLeast(1) && FBuffer.empty());
    }

private:
    std::size_t ReadUntil(const std::string &pDelimiter)
    {
        bool lDone = false;
        boost::system::error_code lError;
        boost::asio::async_read_until(FSocket, boost::asio::dynamic_buffer(FBuffer), pDelimiter,
            [&](boost::system::error_code pError, std::size_t) {
                lError = pError;
                lDone = true;
                Ended(pError);
            });
        if (!Run(lDone) || lError)
            return std::string::npos;
        return FBuffer.find(pDelimiter);
    }

    bool ReadAtLeast(std::size_t pSize)
    {
        if (FBuffer.size() >= pSize)
            return true;
        bool lDone = false;
        boost::system::error_code lError;
        boost::asio::async_read(FSocket, boost::asio::dynamic_buffer(FBuffer),
            boost::asio::transfer_at_least(pSize - FBuffer.size()),
            [&](boost::system::error_code pError, std::size_t) {
                lError = pError;
                lDone = true;
                Ended(pError);
            });
        return Run(lDone) && !lError;
    }

    void Ended(const boost::system::error_code &pError)
    {
        if (pError == boost::asio::error::eof || pError == boost::asio::error::connection_reset)
            FEnded = true;
    }

    bool Run(bool &pDone)
    {
        FIo.restart();
        FIo.run_for(std::chrono::seconds(cTimeoutSeconds));
        if (pDone)
            return true;
        ADD_FAILURE() << "no answer within the time limit";
        boost::system::error_code lError;
        FSocket.close(lError);
        FIo.restart();
        FIo.run();
        return false;
    }

    boost::asio::io_context FIo;
    boost::asio::ip::tcp::socket FSocket { FIo };
    std::string FBuffer;
    bool FConnected = false;
    bool FEnded = false; // the server's end of the stream (or a reset) was read
};

struct THttpAnswer
{
    int Status = 0; // 0: no answer (connection closed or timed out)
    std::map<QByteArray, QByteArray> Headers; // names in lower case
    QByteArray Body;

    QByteArray Header(const QByteArray &pName) const;
};

// Requests on a kept connection, to be used on a thread of its own (never the UI
// thread, which must keep serving the server's steps).
class THttpClient
{
public:
    explicit THttpClient(quint16 pPort);
    ~THttpClient();

    // Sends one request on the kept connection (a new one after the server said it
    // closes, or after a failure) and reads the answer, past any 100 answer; HEAD
    // answers are read without a body.
    THttpAnswer Request(const QByteArray &pMethod, const QByteArray &pTarget,
        const QByteArray &pBody = QByteArray(),
        const std::map<QByteArray, QByteArray> &pHeaders = {});

private:
    quint16 FPort;
    std::unique_ptr<TRawHttpClient> FRaw; // null until a request needs a connection
};

// Runs pWork on another thread while this (the UI) thread serves its event
// loop, and returns when pWork has finished.
void RunOffUiThread(const std::function<void()> &pWork);

// A TCP port on 127.0.0.1 that nothing listens on and that no other program takes
// while this one runs: it stays bound, not listening, with address reuse, which lets
// the server of this process (which binds with address reuse too) listen on it while
// keeping it from another program's port 0 and from outgoing connections.
quint16 FreePort();

// Port 9000, which a port of zero or less stands for, for a test that must listen on
// it: one test program at a time holds it (ctest runs programs side by side).
class TPort9000
{
public:
    TPort9000();
    // False when another program held it for longer than a test takes.
    bool Held() const { return FHeld; }

private:
    QLockFile FLock;
    bool FHeld = false;
};

// The threads of this process where the system tells them; -1 elsewhere.
int ThreadCount();
