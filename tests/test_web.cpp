// The HTTP framework over real loopback sockets, plus its plain functions.

#include "AccessLog.h"
#include "ConnectionBytes.h"
#include "Cors.h"
#include "Horse.h"
#include "RouteTree.h"
#include "Server.h"
#include "TestHttpClient.h"
#include "Wire.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto cTimeout = 20s; // for waits of the test itself
constexpr qsizetype cHugeSize = 32 * 1024 * 1024; // the body of GET /huge

// More than one chunk of a file stream, with a pattern that shows a lost or doubled chunk.
QByteArray BigContent()
{
    QByteArray lContent(700001, '\0');
    for (qsizetype lIndex = 0; lIndex < lContent.size(); ++lIndex)
        lContent[lIndex] = static_cast<char>(lIndex % 251);
    return lContent;
}

std::string Get(const std::string &pTarget, const std::string &pMethod = "GET")
{
    return pMethod + " " + pTarget + " HTTP/1.1\r\nHost: test\r\n\r\n";
}

// The server still answers: a new connection gets "pong" from /ping.
void ExpectPongOnNewConnection(uint16_t pPort)
{
    TRawHttpClient lClient(pPort);
    const auto lReply = lClient.Request(Get("/ping"));
    ASSERT_TRUE(lReply);
    EXPECT_EQ(lReply->Body, "pong");
}

std::string Post(const std::string &pTarget, const std::string &pBody,
    const std::string &pHeaders = std::string())
{
    return "POST " + pTarget + " HTTP/1.1\r\nHost: test\r\nContent-Length: "
        + std::to_string(pBody.size()) + "\r\n" + pHeaders + "\r\n" + pBody;
}

// Waits until pDone holds; false after cTimeout.
bool WaitFor(const std::function<bool()> &pDone)
{
    const auto lLimit = std::chrono::steady_clock::now() + cTimeout;
    while (!pDone() && std::chrono::steady_clock::now() < lLimit)
        std::this_thread::sleep_for(5ms);
    return pDone();
}

// Blocks handlers until opened.
class TLatch
{
public:
    void Wait()
    {
        std::unique_lock lLock(FMutex);
        ++FWaiting;
        FChanged.notify_all();
        FChanged.wait(lLock, [&] { return FOpen; });
        --FWaiting;
    }
    void Open()
    {
        std::lock_guard lLock(FMutex);
        FOpen = true;
        FChanged.notify_all();
    }
    bool WaitForWaiting(int pCount)
    {
        std::unique_lock lLock(FMutex);
        return FChanged.wait_for(lLock, cTimeout, [&] { return FWaiting >= pCount; });
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    int FWaiting = 0;
    bool FOpen = false;
};

class WebTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FHorse.Get("ping",
            [](THorseRequest &, THorseResponse &pRes) { pRes.Send(QStringLiteral("pong")); });
        const auto lEcho = [](THorseRequest &pReq, THorseResponse &pRes) {
            pRes.Send(QString::number(pReq.Params().Field(QStringLiteral("id")).AsInteger()));
        };
        FHorse.Get("base64/:id", lEcho);
        FHorse.Get("bitmap/:id", lEcho);
        FHorse.Post("bitmap/", [](THorseRequest &pReq, THorseResponse &pRes) {
            const THorseRawWebRequest &lRaw = pReq.RawWebRequest();
            pRes.Send(QString::number(lRaw.RawContent().size()) + u':' + lRaw.ContentType())
                .Status(201);
        });
        FHorse.Get("fail", [](THorseRequest &, THorseResponse &pRes) {
            pRes.Send(QStringLiteral("partial")).AddHeader("X-Lost", "1");
            throw TException(QStringLiteral("<b>&\"'"));
        });
        FHorse.Get("file/:name", [](THorseRequest &pReq, THorseResponse &pRes) {
            QBuffer lBuffer;
            lBuffer.setData("file bytes");
            lBuffer.open(QIODevice::ReadOnly);
            lBuffer.seek(5); // SendFile writes from the start whatever the position
            pRes.SendFile(
                lBuffer, pReq.Params().Field(QStringLiteral("name")).AsString(), QString());
        });
        // A stream the response keeps, copied to the client after the handler returns.
        FHorse.Get("bigfile", [](THorseRequest &, THorseResponse &pRes) {
            auto lFile = std::make_unique<QTemporaryFile>();
            ASSERT_TRUE(lFile->open());
            lFile->write(BigContent());
            pRes.Status(201).SendFile(
                std::move(lFile), QStringLiteral("C:\\dir\\big.bin"), QString());
        });
        FHorse.Get("block", [this](THorseRequest &, THorseResponse &pRes) {
            FLatch.Wait();
            pRes.Send(QStringLiteral("released"));
        });
        // A megabyte, for clients that read slowly.
        FHorse.Get("mega", [](THorseRequest &, THorseResponse &pRes) {
            static const QByteArray lMega(1024 * 1024, 'm');
            pRes.Send(lMega);
        });
        // Far more than the system buffers of a loopback connection hold.
        FHorse.Get("huge", [](THorseRequest &, THorseResponse &pRes) {
            static const QByteArray lHuge(cHugeSize, 'h');
            pRes.Send(lHuge);
        });
        FPort = FreePort();
        FHorse.Listen(FPort, QStringLiteral("0.0.0.0"));
    }

    void TearDown() override
    {
        FLatch.Open();
        if (FHorse.IsRunning())
            FHorse.StopListen();
    }

    // 32 clients whose GET /block waits in its handler until FLatch opens, so that the
    // next request finds every place in dispatch taken; none when they did not get there.
    std::vector<std::unique_ptr<TRawHttpClient>> FillDispatch()
    {
        std::vector<std::unique_ptr<TRawHttpClient>> lBlocked;
        for (int lIndex = 0; lIndex < 32; ++lIndex) {
            lBlocked.push_back(std::make_unique<TRawHttpClient>(FPort));
            EXPECT_TRUE(lBlocked.back()->Send(Get("/block")));
        }
        if (!FLatch.WaitForWaiting(32))
            lBlocked.clear();
        return lBlocked;
    }

    THorse FHorse;
    uint16_t FPort = 0;
    TLatch FLatch;
};

// --- Routing ----------------------------------------------------------------

struct TRouteCase
{
    const char *Method;
    const char *Target;
    int Status;
    const char *Body;
};

const TRouteCase cRouteCases[] = {
    { "GET", "/ping", 200, "pong" },
    { "GET", "/ping/", 200, "pong" },
    { "GET", "//ping", 200, "pong" },
    { "GET", "/ping?x=1", 200, "pong" },
    { "get", "/ping", 200, "pong" },
    { "POST", "/ping", 405, "Method Not Allowed" },
    { "PUT", "/ping", 405, "Method Not Allowed" },
    { "DELETE", "/ping", 405, "Method Not Allowed" },
    { "OPTIONS", "/ping", 405, "Method Not Allowed" },
    { "GET", "/base64/5", 200, "5" },
    { "GET", "/bitmap/5", 200, "5" },
    { "GET", "/bitmap", 405, "Method Not Allowed" },
    { "GET", "/bitmap/", 405, "Method Not Allowed" },
    { "PUT", "/base64/5", 404, "Not Found" },
    { "POST", "/bitmap/5", 404, "Not Found" },
    { "HEAD", "/base64/5", 404, "Not Found" },
    { "DELETE", "/bitmap/5", 404, "Not Found" },
    { "PATCH", "/base64/5", 404, "Not Found" },
    { "OPTIONS", "/base64/5", 405, "Method Not Allowed" },
    { "FOO", "/bitmap/5", 405, "Method Not Allowed" },
    { "GET", "/", 404, "Not Found" },
    { "GET", "/base64", 404, "Not Found" },
    { "GET", "/PING", 404, "Not Found" },
    { "GET", "/base64/5/6", 404, "Not Found" },
    { "GET", "/ping/x", 404, "Not Found" },
    { "GET", "/nothing", 404, "Not Found" },
};

TEST_F(WebTest, DispatchTable)
{
    for (const TRouteCase &lCase : cRouteCases) {
        SCOPED_TRACE(std::string(lCase.Method) + " " + lCase.Target);
        const std::string lMethodText = lCase.Method;
        const bool lHead = lMethodText == "HEAD";
        const std::string lRequest = lMethodText == "POST" || lMethodText == "PUT"
            ? lMethodText + " " + lCase.Target + " HTTP/1.1\r\nContent-Length: 1\r\n\r\nx"
            : Get(lCase.Target, lCase.Method);
        TRawHttpClient lClient(FPort);
        const auto lReply = lClient.Request(lRequest, lHead);
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Status, lCase.Status);
        EXPECT_EQ(lReply->Body, lHead ? "" : lCase.Body);
        EXPECT_EQ(lReply->Header("content-type"), "text/html; charset=utf-8");
        EXPECT_EQ(lReply->Header("content-length"), std::to_string(std::strlen(lCase.Body)));
        EXPECT_FALSE(lReply->Header("date").empty());
        const bool lCloses = lCase.Status == 404;
        EXPECT_EQ(lReply->Header("connection"), lCloses ? "close" : "keep-alive");
        if (lCloses) {
            EXPECT_TRUE(lClient.Closed());
        }

        // The same routing without a socket.
        THorseRequest lReq;
        THorseResponse lRes;
        std::string lMethod = lCase.Method;
        for (char &lChar : lMethod)
            lChar = static_cast<char>(std::toupper(static_cast<unsigned char>(lChar)));
        TRouteTree lTree;
        lTree.Add(THorseMethod::hmGet, QStringLiteral("/ping/"),
            [](auto &, auto &pRes) { pRes.Send(QStringLiteral("pong")); });
        lTree.Add(THorseMethod::hmGet, QStringLiteral("base64/:id"), [](auto &pReq, auto &pRes) {
            pRes.Send(pReq.Params().Field(QStringLiteral("id")).AsString());
        });
        lTree.Add(THorseMethod::hmGet, QStringLiteral("bitmap/:id"), [](auto &pReq, auto &pRes) {
            pRes.Send(pReq.Params().Field(QStringLiteral("id")).AsString());
        });
        lTree.Add(THorseMethod::hmPost, QStringLiteral("bitmap"), [](auto &, auto &) {});
        Dispatch(lTree, lMethod, lCase.Target, lReq, lRes);
        EXPECT_EQ(lRes.StatusCode(), lCase.Status);
        EXPECT_EQ(lRes.Body().toStdString(), lCase.Body);
    }
}

TEST_F(WebTest, PostReachesUploadHandlerWithAndWithoutSlash)
{
    for (const char *lTarget : { "/bitmap/", "/bitmap", "//bitmap//" }) {
        SCOPED_TRACE(lTarget);
        TRawHttpClient lClient(FPort);
        const auto lReply = lClient.Request(
            Post(lTarget, "abc", "Content-Type: text/plain; charset=utf-8; format=x\r\n"));
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Status, 201);
        EXPECT_EQ(lReply->Header("(reason)"), "Created");
        EXPECT_EQ(lReply->Body, "3:text/plain; format=x");
    }
}

struct TParamCase
{
    const char *Raw;
    int Status;
    const char *Body; // the integer, or a piece of the error page
};

// How the parameter reaches the conversion (decoded, trimmed, empty as 0) and how
// its failure shows; the conversion's own forms are tested with StrToInt.
const TParamCase cParamCases[] = {
    { "007", 200, "7" },
    { "%2431", 200, "49" },
    { "%20", 200, "0" },
    { "+7", 200, "7" },
    { "%31%32", 200, "12" },
    { "%09%0912%20", 200, "12" },
    { "abc", 500, "The id param &#39;abc&#39; is not valid a integer type." },
    { "1%20x", 500, "The id param &#39;1 x&#39; is not valid a integer type." },
    { "%ZZ", 500, "Error 500: Internal Server Error" },
    { "%2", 500, "Error 500: Internal Server Error" },
    { "5%", 500, "Error 500: Internal Server Error" },
};

TEST_F(WebTest, ParameterAsInteger)
{
    TRawHttpClient lClient(FPort);
    for (const TParamCase &lCase : cParamCases) {
        SCOPED_TRACE(lCase.Raw);
        const auto lReply = lClient.Request(Get(std::string("/base64/") + lCase.Raw));
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Status, lCase.Status);
        if (lCase.Status == 200)
            EXPECT_EQ(lReply->Body, lCase.Body);
        else
            EXPECT_NE(lReply->Body.find(lCase.Body), std::string::npos) << lReply->Body;
        EXPECT_EQ(lReply->Header("connection"), "keep-alive");
    }
    const auto lReply = lClient.Request(Get("/base64/abc"));
    ASSERT_TRUE(lReply);
    EXPECT_NE(lReply->Body.find("/base64/abc"), std::string::npos);
}

TEST_F(WebTest, ErrorPageEscapesMessageAndPath)
{
    TRawHttpClient lClient(FPort);
    const auto lReply = lClient.Request(Get("/fail?q=%3Cb%3E"));
    ASSERT_TRUE(lReply);
    EXPECT_EQ(lReply->Status, 500);
    EXPECT_EQ(lReply->Header("(reason)"), "Internal Server Error");
    EXPECT_EQ(lReply->Header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(lReply->Header("x-lost"), "");
    EXPECT_NE(
        lReply->Body.find("<title>Error 500: Internal Server Error</title>"), std::string::npos);
    EXPECT_NE(lReply->Body.find("&lt;b&gt;&amp;&quot;&#39;"), std::string::npos) << lReply->Body;
    EXPECT_EQ(lReply->Body.find("<b>"), std::string::npos);
    EXPECT_EQ(lReply->Body.find("partial"), std::string::npos);

    // The decoded path, escaped.
    TRouteTree lTree;
    lTree.Add(THorseMethod::hmGet, QStringLiteral("a/:x"),
        [](auto &, auto &) { throw TException(QStringLiteral("boom")); });
    THorseRequest lReq;
    THorseResponse lRes;
    Dispatch(lTree, "GET", "/a/%3Cscript%3E?y", lReq, lRes);
    EXPECT_EQ(lRes.StatusCode(), 500);
    EXPECT_EQ(lReq.PathInfo(), QStringLiteral("/a/<script>"));
    EXPECT_TRUE(lRes.Body().contains("/a/&lt;script&gt;"));
    EXPECT_TRUE(lRes.Body().contains("boom"));
}

TEST_F(WebTest, KeepAliveAcrossAnswersUntilNotFound)
{
    TRawHttpClient lClient(FPort);
    const std::pair<std::string, int> lSteps[] = {
        { Get("/ping"), 200 },
        { Post("/bitmap/", "12345"), 201 },
        { Post("/ping", "x"), 405 },
        { Get("/base64/abc"), 500 },
        { Get("/fail"), 500 },
        { Get("/ping"), 200 },
    };
    for (const auto &[lRequest, lStatus] : lSteps) {
        const auto lReply = lClient.Request(lRequest);
        ASSERT_TRUE(lReply) << lRequest;
        EXPECT_EQ(lReply->Status, lStatus);
        EXPECT_EQ(lReply->Header("connection"), "keep-alive");
    }
    const auto lReply = lClient.Request(Get("/none"));
    ASSERT_TRUE(lReply);
    EXPECT_EQ(lReply->Status, 404);
    EXPECT_EQ(lReply->Header("connection"), "close");
    EXPECT_TRUE(lClient.Closed());
}

TEST_F(WebTest, ConnectionHeaderRules)
{
    struct TCase
    {
        std::string Request;
        bool KeepAlive;
    };
    const TCase lCases[] = {
        { "GET /ping HTTP/1.0\r\n\r\n", false },
        { "GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true },
        { "GET /ping HTTP/1.1\r\nConnection: close\r\n\r\n", false },
        { "GET /ping HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n", true },
    };
    for (const TCase &lCase : lCases) {
        SCOPED_TRACE(lCase.Request);
        TRawHttpClient lClient(FPort);
        const auto lReply = lClient.Request(lCase.Request);
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Status, 200);
        EXPECT_EQ(lReply->Body, "pong");
        EXPECT_EQ(lReply->Header("connection"), lCase.KeepAlive ? "keep-alive" : "close");
        if (lCase.KeepAlive) {
            const auto lSecond = lClient.Request(Get("/ping"));
            ASSERT_TRUE(lSecond);
            EXPECT_EQ(lSecond->Body, "pong");
        } else {
            EXPECT_TRUE(lClient.Closed());
        }
    }
}

TEST_F(WebTest, HeadHasNoBody)
{
    TRawHttpClient lClient(FPort);
    const auto lReply = lClient.Request(Get("/ping", "HEAD"), true);
    ASSERT_TRUE(lReply);
    EXPECT_EQ(lReply->Status, 405);
    EXPECT_EQ(lReply->Header("(reason)"), "Method not allowed");
    EXPECT_EQ(lReply->Header("content-length"), "18");
    // Had a body been sent, it would be read as the next status line.
    const auto lNext = lClient.Request(Get("/ping"));
    ASSERT_TRUE(lNext);
    EXPECT_EQ(lNext->Body, "pong");
}

TEST_F(WebTest, RequestBodies)
{
    {
        SCOPED_TRACE("100-continue");
        TRawHttpClient lClient(FPort);
        ASSERT_TRUE(lClient.Send("POST /bitmap/ HTTP/1.1\r\nContent-Length: 5\r\n"
                                 "Expect: 100-continue\r\n\r\n"));
        const auto lInterim = lClient.Read(true);
        ASSERT_TRUE(lInterim);
        EXPECT_EQ(lInterim->Status, 100);
        EXPECT_EQ(lInterim->Header("(reason)"), "Continue");
        ASSERT_TRUE(lClient.Send("hello"));
        const auto lReply = lClient.Read();
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Status, 201);
        EXPECT_EQ(lReply->Body, "5:");
    }
    {
        SCOPED_TRACE("chunked");
        TRawHttpClient lClient(FPort);
        const auto lReply = lClient.Request(
            "POST /bitmap HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Type: image/png\r\n\r\n"
            "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n");
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Status, 201);
        EXPECT_EQ(lReply->Body, "11:image/png");
        EXPECT_EQ(lReply->Header("connection"), "keep-alive");
    }
    {
        SCOPED_TRACE("binary body kept byte for byte");
        std::string lBody(70000, '\0');
        for (std::size_t lIndex = 0; lIndex < lBody.size(); ++lIndex)
            lBody[lIndex] = static_cast<char>(lIndex * 7);
        TRawHttpClient lClient(FPort);
        const auto lReply = lClient.Request(Post("/bitmap/", lBody));
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Body, "70000:");
    }
}

TEST_F(WebTest, SendFileWritesHeadersAndWholeStream)
{
    struct TCase
    {
        const char *Name;
        const char *Type;
        const char *Disposition;
    };
    const TCase lCases[] = {
        { "a.png", "image/png", "inline; filename=\"a.png\"" },
        { "b.JPG", "image/jpeg", "inline; filename=\"b.JPG\"" },
        { "c.txt", "text/plain; charset=ISO-8859-1", "inline; filename=\"c.txt\"" },
        { "noext", "application/octet-stream", "inline; filename=\"noext\"" },
        { "d.unknown", "application/octet-stream", "inline; filename=\"d.unknown\"" },
        { "dir%2Fe.gif", "image/gif", "inline; filename=\"e.gif\"" },
    };
    TRawHttpClient lClient(FPort);
    for (const TCase &lCase : lCases) {
        SCOPED_TRACE(lCase.Name);
        const auto lReply = lClient.Request(Get(std::string("/file/") + lCase.Name));
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Status, 200);
        EXPECT_EQ(lReply->Body, "file bytes");
        EXPECT_EQ(lReply->Header("content-type"), lCase.Type);
        EXPECT_EQ(lReply->Header("content-disposition"), lCase.Disposition);
        EXPECT_EQ(lReply->Header("connection"), "keep-alive");
    }
    EXPECT_EQ(TWire::ContentDisposition(QString()), "inline; filename=\"\"");

    const auto lBig = lClient.Request(Get("/bigfile"));
    ASSERT_TRUE(lBig);
    EXPECT_EQ(lBig->Status, 201);
    EXPECT_EQ(lBig->Header("content-type"), "application/octet-stream");
    EXPECT_EQ(lBig->Header("content-disposition"), "inline; filename=\"big.bin\"");
    EXPECT_TRUE(lBig->Body == BigContent().toStdString());
}

// --- Bad input ----------------------------------------------------------------

TEST_F(WebTest, BadInputIsRefusedAndServerCarriesOn)
{
    struct TCase
    {
        const char *Name;
        std::string Request;
        int Status; // 0: closed without an answer
    };
    const TCase lCases[] = {
        { "request line", "GARBAGE\r\n\r\n", 400 },
        { "version", "GET /ping HTTP/9\r\n\r\n", 400 },
        { "header", "GET /ping HTTP/1.1\r\nNo colon here\r\n\r\n", 400 },
        { "negative length", "POST /bitmap/ HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400 },
        { "text length", "POST /bitmap/ HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400 },
        { "bad chunk size",
            "POST /bitmap/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\nhello\r\n", 400 },
        { "no length", "POST /bitmap/ HTTP/1.1\r\nHost: x\r\n\r\n", 411 },
        { "put no length", "PUT /bitmap/ HTTP/1.1\r\n\r\n", 411 },
        { "gzip", "POST /bitmap/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nxx", 400 },
        { "gzip chunked",
            "POST /bitmap/ HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400 },
        { "huge header", "GET /ping HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n",
            431 },
        { "truncated body", "POST /bitmap/ HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc", 0 },
        { "truncated head", "GET /ping HTTP/1.1\r\nHost:", 0 },
    };
    for (const TCase &lCase : lCases) {
        SCOPED_TRACE(lCase.Name);
        TRawHttpClient lClient(FPort);
        ASSERT_TRUE(lClient.Send(lCase.Request));
        if (lCase.Status == 0)
            lClient.ShutdownSend();
        const auto lReply = lClient.Read();
        if (lCase.Status == 0) {
            EXPECT_FALSE(lReply);
        } else {
            ASSERT_TRUE(lReply);
            EXPECT_EQ(lReply->Status, lCase.Status);
            EXPECT_EQ(lReply->Header("connection"), "close");
            EXPECT_TRUE(lClient.Closed());
        }
        ExpectPongOnNewConnection(FPort);
    }
}

// --- The memory budget ------------------------------------------------------------

// The budget gives everything back once no request runs any more.
void ExpectNothingHeld(const TMemoryBudget &pBudget)
{
    EXPECT_TRUE(WaitFor([&] { return pBudget.Held() == 0; })) << pBudget.Held();
}

TEST_F(WebTest, UploadBeyondTheBudgetIsRefusedAndServerCarriesOn)
{
    FHorse.Budget().SetLimit(1000);
    const std::string cHead = "POST /bitmap/ HTTP/1.1\r\nHost: test\r\n";
    const std::string cChunked = cHead + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string cChunk = "258\r\n" + std::string(600, 'a') + "\r\n"; // 600 bytes
    const std::string cLastChunk = "190\r\n" + std::string(400, 'b') + "\r\n0\r\n\r\n";
    struct TCase
    {
        const char *Name;
        std::string Request;
        const char *Needs; // refused: the bytes the page says it needs; else answered 201
    };
    const TCase lCases[] = {
        // Refused from the head alone: the body is never sent.
        { "declared one byte over", cHead + "Content-Length: 1001\r\n\r\n",
            "1001 bytes (0.0 MiB)" },
        { "declared 10^12", cHead + "Content-Length: 1000000000000\r\n\r\n",
            "1000000000000 bytes (953674.3 MiB)" },
        { "declared, expecting 100", cHead + "Expect: 100-continue\r\nContent-Length: 5000\r\n\r\n",
            "5000 bytes (0.0 MiB)" },
        // The room grows by half again as chunks come: 600, then 1200 or so.
        { "chunks growing over", cChunked + cChunk + cChunk, "" },
        { "declared at the limit", Post("/bitmap/", std::string(1000, 'x')), nullptr },
        { "chunks up to the limit", cChunked + cChunk + cLastChunk, nullptr },
        // A step of half again (1200) does not fit: what the body needs (950) does.
        { "chunks up to near the limit in three",
            cChunked + "190\r\n" + std::string(400, 'c') + "\r\n190\r\n" + std::string(400, 'c')
                + "\r\n96\r\n" + std::string(150, 'c') + "\r\n0\r\n\r\n",
            nullptr },
    };
    for (const TCase &lCase : lCases) {
        SCOPED_TRACE(lCase.Name);
        TRawHttpClient lClient(FPort);
        const auto lReply = lClient.Request(lCase.Request);
        ASSERT_TRUE(lReply);
        if (lCase.Needs) {
            EXPECT_EQ(lReply->Status, 500);
            EXPECT_EQ(lReply->Header("content-type"), "text/html; charset=utf-8");
            EXPECT_NE(lReply->Body.find("<title>Error 500: Internal Server Error</title>"),
                std::string::npos);
            EXPECT_NE(lReply->Body.find("Not enough memory for this request: it needs "),
                std::string::npos)
                << lReply->Body;
            if (*lCase.Needs) {
                EXPECT_NE(lReply->Body.find(std::string("it needs ") + lCase.Needs
                              + ", 0 bytes (0.0 MiB) are held of a limit of 1000 bytes (0.0 MiB)."),
                    std::string::npos)
                    << lReply->Body;
            }
            EXPECT_NE(lReply->Body.find("/bitmap/"), std::string::npos);
            EXPECT_EQ(lReply->Header("connection"), "close");
            EXPECT_TRUE(lClient.Closed());
        } else {
            EXPECT_EQ(lReply->Status, 201);
            EXPECT_TRUE(lReply->Body == "1000:" || lReply->Body == "950:") << lReply->Body;
        }
        ExpectPongOnNewConnection(FPort);
        ExpectNothingHeld(FHorse.Budget());
    }
}

TEST_F(WebTest, ReservationsComeBackAfterResetsAndLyingLengths)
{
    TMemoryBudget &lBudget = FHorse.Budget();
    lBudget.SetLimit(1000);
    const std::string cHead = "POST /bitmap/ HTTP/1.1\r\nHost: test\r\n";
    const std::string cChunked = cHead + "Transfer-Encoding: chunked\r\n\r\n";
    struct TCase
    {
        const char *Name;
        std::string Sent; // then the client goes away
        std::uint64_t Held; // what the server holds meanwhile
    };
    const TCase lCases[] = {
        { "declared, nothing sent", cHead + "Content-Length: 900\r\n\r\n", 0 },
        { "declared, part sent", cHead + "Content-Length: 900\r\n\r\n" + std::string(10, 'x'), 10 },
        { "chunked, part sent", cChunked + "64\r\n" + std::string(100, 'x') + "\r\n", 100 },
    };
    for (const bool lReset : { false, true }) {
        for (const TCase &lCase : lCases) {
            SCOPED_TRACE(std::string(lCase.Name) + (lReset ? ", reset" : ", closed"));
            {
                TRawHttpClient lClient(FPort);
                ASSERT_TRUE(lClient.Send(lCase.Sent));
                // The body is reserved as it arrives, not from its declared length; a
                // second upload meanwhile only gets what is left.
                ASSERT_TRUE(WaitFor([&] { return lBudget.Held() == lCase.Held; }))
                    << lBudget.Held();
                TRawHttpClient lOther(FPort);
                const auto lRefused
                    = lOther.Request(Post("/bitmap/", std::string(1001 - lCase.Held, 'y')));
                ASSERT_TRUE(lRefused);
                EXPECT_EQ(lRefused->Status, 500);
                if (lReset)
                    lClient.Reset();
            }
            ExpectNothingHeld(lBudget);
        }
    }
    TRawHttpClient lClient(FPort);
    const auto lReply = lClient.Request(Post("/bitmap/", std::string(1000, 'z')));
    ASSERT_TRUE(lReply);
    EXPECT_EQ(lReply->Status, 201);
}

TEST_F(WebTest, ManyClientsNeverHoldMoreThanTheLimit)
{
    TMemoryBudget &lBudget = FHorse.Budget();
    lBudget.SetLimit(256 * 1024);
    lBudget.ResetPeak();
    constexpr int cClients = 64;
    constexpr int cRounds = 4;
    std::atomic<int> lStored { 0 };
    std::atomic<int> lRefused { 0 };
    std::atomic<int> lWrong { 0 };
    std::vector<std::thread> lThreads;
    for (int lIndex = 0; lIndex < cClients; ++lIndex) {
        lThreads.emplace_back([&, lIndex] {
            for (int lRound = 0; lRound < cRounds; ++lRound) {
                const std::size_t lSize
                    = 20000 + static_cast<std::size_t>(lIndex * 997 + lRound * 7919) % 40000;
                const std::string lBody(lSize, 'b');
                std::string lRequest;
                if ((lIndex + lRound) % 2 == 0) {
                    lRequest = Post("/bitmap/", lBody);
                } else {
                    // Chunks of 4 KiB, the last one shorter.
                    lRequest = "POST /bitmap/ HTTP/1.1\r\nHost: test\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n";
                    for (std::size_t lAt = 0; lAt < lSize; lAt += 4096) {
                        const std::size_t lPart = std::min<std::size_t>(4096, lSize - lAt);
                        char lLength[16];
                        std::snprintf(lLength, sizeof lLength, "%zx\r\n", lPart);
                        lRequest += lLength + lBody.substr(lAt, lPart) + "\r\n";
                    }
                    lRequest += "0\r\n\r\n";
                }
                TRawHttpClient lClient(FPort);
                const auto lReply = lClient.Request(lRequest);
                if (lReply && lReply->Status == 201 && lReply->Body == std::to_string(lSize) + ":")
                    ++lStored;
                else if (lReply && lReply->Status == 500)
                    ++lRefused;
                else
                    ++lWrong;
            }
        });
    }
    for (std::thread &lThread : lThreads)
        lThread.join();
    EXPECT_EQ(lWrong, 0);
    EXPECT_EQ(lStored + lRefused, cClients * cRounds);
    EXPECT_GT(lStored, 0);
    EXPECT_LE(lBudget.Peak(), lBudget.Limit());
    ExpectNothingHeld(lBudget);
}

// A handler reaches its request's reservation, which ends with the request.
TEST_F(WebTest, HandlerGrowsItsRequestsReservation)
{
    TMemoryBudget &lBudget = FHorse.Budget();
    lBudget.SetLimit(1000);
    std::atomic<std::uint64_t> lSeen { 0 };
    FHorse.StopListen();
    FHorse.Get("hold/:bytes", [&](THorseRequest &pReq, THorseResponse &pRes) {
        ASSERT_NE(pReq.Reservation(), nullptr);
        const auto lBytes = static_cast<std::uint64_t>(pReq.Params().Field("bytes").AsInteger());
        pRes.Send(pReq.Reservation()->GrowTo(lBytes) ? QStringLiteral("held")
                                                     : QStringLiteral("refused"));
        lSeen = lBudget.Held();
    });
    FHorse.Listen(FPort, QStringLiteral("0.0.0.0"));
    const std::pair<const char *, const char *> lCases[]
        = { { "/hold/600", "held" }, { "/hold/1000", "held" }, { "/hold/1001", "refused" } };
    for (const auto &[lTarget, lBody] : lCases) {
        TRawHttpClient lClient(FPort);
        const auto lReply = lClient.Request(Get(lTarget));
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Body, lBody) << lTarget;
        ExpectNothingHeld(lBudget);
    }
    EXPECT_EQ(lSeen, 0u);
}

// --- The gate -------------------------------------------------------------------

TEST_F(WebTest, ThirtyThirdRequestInDispatchIsRefused)
{
    const std::vector<std::unique_ptr<TRawHttpClient>> lBlocked = FillDispatch();
    ASSERT_EQ(lBlocked.size(), 32u);

    TRawHttpClient lExtra(FPort);
    const auto lRefused = lExtra.Request(Get("/ping"));
    ASSERT_TRUE(lRefused);
    EXPECT_EQ(lRefused->Status, 500);
    EXPECT_EQ(lRefused->Header("content-type"), "text/html; charset=ISO-8859-1");
    EXPECT_EQ(lRefused->Body,
        "Maximum number of concurrent connections exceeded.  Please try again later");

    FLatch.Open();
    for (auto &lClient : lBlocked) {
        const auto lReply = lClient->Read();
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Body, "released");
    }
    ExpectPongOnNewConnection(FPort);
}

// --- Lifecycle ------------------------------------------------------------------

TEST_F(WebTest, ConnectionsOneAfterAnotherShareAnIdleThreadAndStopEndsIt)
{
    // How many requests the thread that runs the handler has served. No request has
    // been sent yet, so the route is in place before any connection thread reads it.
    FHorse.Get("served", [](THorseRequest &, THorseResponse &pRes) {
        thread_local int tServed = 0;
        pRes.Send(QString::number(++tServed));
    });
    const int lBefore = ThreadCount();
    int lMostServed = 0;
    for (int lConnection = 0; lConnection < 20; ++lConnection) {
        {
            TRawHttpClient lClient(FPort);
            const auto lReply = lClient.Request(Get("/served"));
            ASSERT_TRUE(lReply);
            lMostServed = std::max(lMostServed, std::stoi(lReply->Body));
        }
        // Time for the server to see the close and its thread to wait for the next connection.
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(lMostServed, 2) << "every connection had a thread of its own";
    if (lBefore < 0)
        return;
    EXPECT_LE(ThreadCount(), lBefore + 2);
    FHorse.StopListen();
    // The listening threads and the idle connection threads are gone.
    EXPECT_LT(ThreadCount(), lBefore);
}

TEST_F(WebTest, StopCutsIdleAndHalfSentConnections)
{
    TRawHttpClient lIdle(FPort);
    ASSERT_TRUE(lIdle.Request(Get("/ping")));
    TRawHttpClient lHalf(FPort);
    ASSERT_TRUE(lHalf.Send("POST /bitmap/ HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcde"));
    TRawHttpClient lHeaderOnly(FPort);
    ASSERT_TRUE(lHeaderOnly.Send("GET /ping HTTP/1.1\r\n"));
    // Make sure the last two have been taken up by the server before stopping.
    TRawHttpClient lProbe(FPort);
    ASSERT_TRUE(lProbe.Request(Get("/ping")));

    FHorse.StopListen();
    EXPECT_FALSE(FHorse.IsRunning());
    EXPECT_TRUE(lIdle.Closed());
    EXPECT_FALSE(lHalf.Read());
    EXPECT_FALSE(lHeaderOnly.Read());
    EXPECT_FALSE(TRawHttpClient(FPort).Connected());
}

TEST_F(WebTest, StopWhileClientsKeepConnecting)
{
    std::atomic<int> lAnswers { 0 };
    std::atomic<bool> lStopped { false };
    std::vector<std::thread> lClients;
    for (int lIndex = 0; lIndex < 6; ++lIndex) {
        lClients.emplace_back([&, lIndex] {
            while (!lStopped) {
                TRawHttpClient lClient(FPort);
                if (!lClient.Connected())
                    continue;
                // Half of them keep their connection for several requests.
                for (int lRound = 0; lRound < (lIndex % 2 == 0 ? 1 : 5); ++lRound) {
                    const auto lReply = lClient.Request(Get("/ping"));
                    if (!lReply)
                        break;
                    ++lAnswers;
                }
            }
        });
    }
    EXPECT_TRUE(WaitFor([&] { return lAnswers >= 300; }));
    FHorse.StopListen();
    EXPECT_FALSE(FHorse.IsRunning());
    lStopped = true;
    for (std::thread &lClient : lClients)
        lClient.join();
    // The same port again, while connections this server closed may still wait
    // out TIME_WAIT on it: an operator's Stop then Start must work at once.
    FHorse.Listen(FPort, QStringLiteral("127.0.0.1"));
    ExpectPongOnNewConnection(FPort);
}

TEST_F(WebTest, StopAndListenAgainOnAnotherPort)
{
    FHorse.StopListen();
    EXPECT_FALSE(TRawHttpClient(FPort).Connected());
    const uint16_t lPort = FreePort();
    int lCallbacks = 0;
    FHorse.Listen(
        lPort, QStringLiteral(" 127.0.0.1 "), [&] { ++lCallbacks; }, [&] { lCallbacks += 10; });
    EXPECT_TRUE(FHorse.IsRunning());
    EXPECT_EQ(FHorse.Port(), lPort);
    EXPECT_EQ(lCallbacks, 1);
    TRawHttpClient lClient(lPort);
    const auto lReply = lClient.Request(Get("/base64/%31%32"));
    ASSERT_TRUE(lReply);
    EXPECT_EQ(lReply->Body, "12");
    FHorse.StopListen();
    EXPECT_EQ(lCallbacks, 11);
}

TEST_F(WebTest, TakenPortFailsAndLaterListenSucceeds)
{
    FHorse.StopListen();
    boost::asio::io_context lIo;
    tcp::acceptor lHolder(lIo);
    lHolder.open(tcp::v4());
    // With address reuse, as FreePort holds the port; a listening socket keeps
    // every other bind off it all the same.
    lHolder.set_option(tcp::acceptor::reuse_address(true));
    lHolder.bind(tcp::endpoint(tcp::v4(), FPort));
    lHolder.listen();

    try {
        FHorse.Listen(FPort, QStringLiteral("0.0.0.0"));
        FAIL() << "Listen on a taken port succeeded";
    } catch (const TException &lError) {
        EXPECT_EQ(lError.Message(),
            QStringLiteral("Could not bind socket. Address and port are already in use."));
    }
    EXPECT_FALSE(FHorse.IsRunning());
    // Nothing of the failed listen is left: the IPv6 part (if any) was closed too.
    lHolder.close();
    FHorse.Listen(FPort, QStringLiteral("0.0.0.0"));
    EXPECT_TRUE(FHorse.IsRunning());
    ExpectPongOnNewConnection(FPort);
}

// Whether a connection to pAddress on pPort is accepted.
bool Connects(const char *pAddress, uint16_t pPort)
{
    boost::asio::io_context lIo;
    tcp::socket lSocket(lIo);
    boost::system::error_code lError;
    lSocket.connect(tcp::endpoint(boost::asio::ip::make_address(pAddress), pPort), lError);
    return !lError;
}

TEST_F(WebTest, ListensOnTheHostsGivenOnly)
{
    // Every address of 127.0.0.0/8 reaches this machine where the system routes the
    // whole block to it: listening on every address then serves 127.0.0.2 too.
    if (!Connects("127.0.0.2", FPort))
        GTEST_SKIP() << "127.0.0.2 does not reach this machine";
    FHorse.StopListen();
    const struct
    {
        QStringList Hosts;
        std::vector<const char *> Served;
        std::vector<const char *> Refused;
    } lCases[] = {
        { { "127.0.0.1" }, { "127.0.0.1" }, { "127.0.0.2" } },
        { { "localhost" }, { "127.0.0.1" }, { "127.0.0.2" } },
        // Several hosts, one address named twice.
        { { "127.0.0.1", "[127.0.0.2]", "localhost" }, { "127.0.0.1", "127.0.0.2" },
            { "127.0.0.3" } },
        // The wildcard already serves 127.0.0.1: binding both would fail.
        { { "0.0.0.0", "127.0.0.1" }, { "127.0.0.1", "127.0.0.2" }, {} },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Hosts.join(u' ').toStdString());
        FHorse.Listen(FPort, lCase.Hosts);
        ExpectPongOnNewConnection(FPort);
        for (const char *lAddress : lCase.Served)
            EXPECT_TRUE(Connects(lAddress, FPort)) << lAddress;
        for (const char *lAddress : lCase.Refused)
            EXPECT_FALSE(Connects(lAddress, FPort)) << lAddress;
        FHorse.StopListen();
    }
}

TEST_F(WebTest, ListenFailureNamesTheHostAndLeavesNothingListening)
{
    FHorse.StopListen();
    boost::asio::io_context lIo;
    tcp::acceptor lHolder(lIo);
    lHolder.open(tcp::v4());
    // With address reuse, as FreePort holds the port; listening keeps other binds off.
    lHolder.set_option(tcp::acceptor::reuse_address(true));
    const uint16_t lTaken = FreePort();
    lHolder.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), lTaken));
    lHolder.listen();
    // Another program on every address of a port: Windows lets a bind to one address
    // of that port pass unless the bind asks for the port exclusively.
    tcp::acceptor lWildcardHolder(lIo);
    lWildcardHolder.open(tcp::v4());
    lWildcardHolder.set_option(tcp::acceptor::reuse_address(true));
    const uint16_t lTakenEverywhere = FreePort();
    lWildcardHolder.bind(tcp::endpoint(tcp::v4(), lTakenEverywhere));
    lWildcardHolder.listen();
    const QString lPort = QString::number(FPort);
    const struct
    {
        QStringList Hosts;
        uint16_t Port;
        QString Message;
    } lCases[] = {
        // 192.0.2.1 (kept for documentation) is no address of this machine: the bind
        // fails without a packet sent.
        { { "127.0.0.1", "192.0.2.1" }, FPort,
            "Could not listen on 192.0.2.1, port " + lPort + ": " },
        { { "localhost" }, lTaken,
            "Could not listen on localhost (127.0.0.1), port " + QString::number(lTaken)
                + ": Could not bind socket. Address and port are already in use." },
        { { "127.0.0.1" }, lTakenEverywhere,
            "Could not listen on 127.0.0.1, port " + QString::number(lTakenEverywhere)
                + ": Could not bind socket. Address and port are already in use." },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Hosts.join(u' ').toStdString());
        try {
            FHorse.Listen(lCase.Port, lCase.Hosts);
            FAIL() << "Listen succeeded";
        } catch (const TException &lError) {
            EXPECT_TRUE(lError.Message().startsWith(lCase.Message)) << lError.what();
        }
        EXPECT_FALSE(FHorse.IsRunning());
        EXPECT_FALSE(Connects("127.0.0.1", FPort));
    }
    FHorse.Listen(FPort, QStringList { QStringLiteral("127.0.0.1") });
    ExpectPongOnNewConnection(FPort);
}

TEST(HorseLifecycle, StopBeforeListenFailsAndPortZeroMeans9000)
{
    THorse lHorse;
    try {
        lHorse.StopListen();
        FAIL() << "StopListen without Listen succeeded";
    } catch (const TException &lError) {
        EXPECT_EQ(lError.Message(), QStringLiteral("Horse not listen"));
    }
    lHorse.Get(
        "ping", [](THorseRequest &, THorseResponse &pRes) { pRes.Send(QStringLiteral("pong")); });
    const TPort9000 lPort9000;
    ASSERT_TRUE(lPort9000.Held()) << "another test program held port 9000 too long";
    try {
        lHorse.Listen(0, QStringLiteral("127.0.0.1"));
    } catch (const TException &lError) {
        GTEST_SKIP() << "port 9000 is taken on this machine: " << lError.Message().toStdString();
    }
    EXPECT_EQ(lHorse.Port(), 9000);
    ExpectPongOnNewConnection(9000);
    lHorse.StopListen();
}

// --- Clients that stall -----------------------------------------------------------

// A client that stalls on purpose. Its receive buffer is small, so that an answer it
// does not read soon fills what the system holds for it and the server's write blocks.
class TStallingClient
{
public:
    explicit TStallingClient(uint16_t pPort)
    {
        FSocket.open(tcp::v4());
        FSocket.set_option(boost::asio::socket_base::receive_buffer_size(16 * 1024));
        boost::system::error_code lError;
        FSocket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), pPort), lError);
        EXPECT_FALSE(lError) << lError.message();
    }

    void Send(const std::string &pData)
    {
        boost::system::error_code lError; // a closed connection shows when reading
        boost::asio::write(FSocket, boost::asio::buffer(pData), lError);
    }

    // Waits until an answer this client does not read has filled its buffer, which then
    // holds the same bytes for a while: the server's write is blocked. False after cTimeout.
    bool WaitFilled()
    {
        std::size_t lHeld = 0;
        const auto lLimit = std::chrono::steady_clock::now() + cTimeout;
        while (std::chrono::steady_clock::now() < lLimit) {
            std::this_thread::sleep_for(100ms);
            boost::system::error_code lError;
            const std::size_t lNow = FSocket.available(lError);
            if (lNow > 0 && lNow == lHeld)
                return true;
            lHeld = lNow;
        }
        return false;
    }

    // Reads pCount bytes and drops them; false when the connection ends first.
    bool ReadAtLeast(std::size_t pCount)
    {
        std::array<char, 64 * 1024> lChunk;
        boost::system::error_code lError;
        while (pCount > 0 && !lError)
            pCount -= std::min(pCount, FSocket.read_some(boost::asio::buffer(lChunk), lError));
        return pCount == 0;
    }

    // Reads until the server ends the connection, sending pTrickle every 100 ms
    // meanwhile; what was read, or nullopt when the connection is still open after pLimit.
    std::optional<std::string> ReadToEnd(
        std::chrono::milliseconds pLimit, const std::string &pTrickle = std::string())
    {
        std::string lRead;
        bool lEnded = false;
        std::array<char, 64 * 1024> lChunk;
        std::function<void()> lNext = [&] {
            FSocket.async_read_some(boost::asio::buffer(lChunk),
                [&](boost::system::error_code pError, std::size_t pCount) {
                    lRead.append(lChunk.data(), pCount);
                    if (pError)
                        lEnded = true;
                    else
                        lNext();
                });
        };
        lNext();
        const auto lLimit = std::chrono::steady_clock::now() + pLimit;
        while (!lEnded && std::chrono::steady_clock::now() < lLimit) {
            FIo.restart();
            FIo.run_for(100ms);
            if (!lEnded && !pTrickle.empty())
                Send(pTrickle);
        }
        const bool lEndedInTime = lEnded;
        boost::system::error_code lError;
        FSocket.close(lError);
        FIo.restart();
        FIo.run();
        return lEndedInTime ? std::optional<std::string>(std::move(lRead)) : std::nullopt;
    }

private:
    boost::asio::io_context FIo;
    tcp::socket FSocket { FIo };
};

// Each wait on the client ends at its timeout (shortened here, and different for
// each, so that one used for another shows), closing the connection without an
// answer; the server serves on.
TEST_F(WebTest, StalledClientsAreClosedAtTheirTimeout)
{
    THorseTimeouts lTimeouts;
    lTimeouts.Head = 800ms;
    lTimeouts.Body = 1200ms;
    lTimeouts.Send = 1600ms;
    lTimeouts.Idle = 2000ms;
    FHorse.StopListen();
    FHorse.SetTimeouts(lTimeouts);
    FHorse.Listen(FPort, QStringLiteral("127.0.0.1"));
    // Closed no earlier than the timeout (less what the client's clock starts late)
    // and no later than a margin after it.
    constexpr auto cEarly = 300ms;
    constexpr auto cMargin = 2s;

    const struct
    {
        const char *Name;
        std::string Sent;
        std::string Trickle; // sent every 100 ms: a head that grows but never ends
        std::chrono::milliseconds Timeout;
        std::string Answer; // what the client reads before the end
        bool ReadsNothing; // a client that never reads the answer
    } lCases[] = {
        { "head", "GET /ping HTTP/1.1\r\nHost: test\r\n", "X-More: 1\r\n", lTimeouts.Head, "",
            false },
        { "body", "POST /bitmap/ HTTP/1.1\r\nHost: test\r\nContent-Length: 100\r\n\r\n0123456789",
            "", lTimeouts.Body, "", false },
        { "unread answer", Get("/huge"), "", lTimeouts.Send, "", true },
        { "idle", Get("/ping"), "", lTimeouts.Idle, "pong", false },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Name);
        TStallingClient lClient(FPort);
        const auto lStart = std::chrono::steady_clock::now();
        lClient.Send(lCase.Sent);
        if (lCase.ReadsNothing) {
            // Had the server not given up by now, reading would take the whole answer.
            ASSERT_TRUE(lClient.WaitFilled());
            std::this_thread::sleep_for(lCase.Timeout + cMargin);
            const auto lRead = lClient.ReadToEnd(cTimeout);
            ASSERT_TRUE(lRead);
            EXPECT_LT(lRead->size(), static_cast<std::size_t>(cHugeSize));
        } else {
            const auto lRead = lClient.ReadToEnd(lCase.Timeout + cMargin, lCase.Trickle);
            const auto lTaken = std::chrono::steady_clock::now() - lStart;
            ASSERT_TRUE(lRead) << "still open after its timeout and the margin";
            EXPECT_GE(lTaken, lCase.Timeout - cEarly);
            EXPECT_TRUE(
                lRead->ends_with(lCase.Answer) && lRead->find("HTTP/1.1", 1) == std::string::npos)
                << *lRead;
            EXPECT_EQ(lRead->empty(), lCase.Answer.empty()) << *lRead;
        }
        ExpectPongOnNewConnection(FPort);
    }
}

// Stop does not wait for the send timeout of a thread blocked writing to a client
// that stopped reading.
TEST_F(WebTest, StopWhileWritingToAClientThatStoppedReading)
{
    TStallingClient lClient(FPort);
    lClient.Send(Get("/huge"));
    ASSERT_TRUE(lClient.WaitFilled());

    const auto lStart = std::chrono::steady_clock::now();
    FHorse.StopListen();
    EXPECT_LT(std::chrono::steady_clock::now() - lStart, cSendTimeout / 4);
    const auto lRead = lClient.ReadToEnd(cTimeout);
    ASSERT_TRUE(lRead);
    EXPECT_LT(lRead->size(), static_cast<std::size_t>(cHugeSize));
}

// --- One connection's bytes, without a socket -----------------------------------

// The status codes of the answers in pOutput, one after the other, with the body
// of the last; stops at anything that is not a whole answer.
struct TAnswers
{
    std::vector<int> Statuses;
    std::string LastBody;
    std::vector<std::string> Heads; // status line and headers, each line ending in CRLF
};

TAnswers ParseAnswers(std::string_view pOutput)
{
    TAnswers lAnswers;
    while (!pOutput.empty()) {
        const std::size_t lEnd = pOutput.find("\r\n\r\n");
        if (lEnd == std::string_view::npos || pOutput.substr(0, 9) != "HTTP/1.1 ")
            break;
        const std::string_view lHead = pOutput.substr(0, lEnd + 2);
        lAnswers.Statuses.push_back(std::stoi(std::string(lHead.substr(9, 3))));
        lAnswers.Heads.emplace_back(lHead);
        const std::size_t lLength = lHead.find("\r\nContent-Length: ");
        std::size_t lBodySize = 0;
        if (lLength != std::string_view::npos)
            lBodySize = std::stoul(std::string(lHead.substr(lLength + 18)));
        lAnswers.LastBody = std::string(pOutput.substr(lEnd + 4, lBodySize));
        pOutput.remove_prefix(std::min(pOutput.size(), lEnd + 4 + lBodySize));
    }
    return lAnswers;
}

TEST(ConnectionBytes, RawRequestsThroughTheConnectionCode)
{
    TRouteTree lRoutes;
    lRoutes.Add(THorseMethod::hmGet, QStringLiteral("ping"),
        [](THorseRequest &, THorseResponse &pRes) { pRes.Send(QStringLiteral("pong")); });
    lRoutes.Add(THorseMethod::hmPost, QStringLiteral("echo"),
        [](THorseRequest &pReq, THorseResponse &pRes) {
            pRes.Send(pReq.RawWebRequest().RawContent()).Status(201);
        });
    lRoutes.Add(THorseMethod::hmGet, QStringLiteral("fail"),
        [](THorseRequest &, THorseResponse &) { throw TException(QStringLiteral("boom")); });
    lRoutes.Add(
        THorseMethod::hmGet, QStringLiteral("file"), [](THorseRequest &, THorseResponse &pRes) {
            QBuffer lFile;
            lFile.setData("file bytes");
            lFile.open(QIODevice::ReadOnly);
            pRes.SendFile(lFile, QStringLiteral("a.txt"), QString());
        });

    const std::string cPing = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";
    struct TCase
    {
        const char *Name;
        std::string Input;
        std::vector<int> Statuses;
        std::string LastBody;
    };
    const TCase lCases[] = {
        { "one request", cPing, { 200 }, "pong" },
        { "pipelined, kept alive",
            cPing + "POST /ping HTTP/1.1\r\nContent-Length: 0\r\n\r\n" + cPing, { 200, 405, 200 },
            "pong" },
        { "closed after 404", "GET /none HTTP/1.1\r\n\r\n" + cPing, { 404 }, "Not Found" },
        { "Connection: close", "GET /ping HTTP/1.1\r\nConnection: close\r\n\r\n" + cPing, { 200 },
            "pong" },
        { "sized body", "POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", { 201 }, "hello" },
        { "chunked body",
            "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
            "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
            { 201 }, "hello" },
        { "100-continue first",
            "POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi",
            { 100, 201 }, "hi" },
        { "error page, then on", "GET /fail HTTP/1.1\r\n\r\n" + cPing, { 500, 200 }, "pong" },
        { "a file", "GET /file HTTP/1.1\r\n\r\n" + cPing, { 200, 200 }, "pong" },
        { "no length", "POST /echo HTTP/1.1\r\n\r\nhello", { 411 }, "" },
        { "other coding", "POST /echo HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", { 400 }, "" },
        { "not HTTP", "hello\r\n\r\n", { 400 }, "" },
        { "half a request", "GET /ping HTTP/1.1\r\nHost:", {}, "" },
        { "nothing", "", {}, "" },
    };
    for (const TCase &lCase : lCases) {
        const TAnswers lAnswers = ParseAnswers(ServeConnectionBytes(lRoutes, lCase.Input));
        EXPECT_EQ(lAnswers.Statuses, lCase.Statuses) << lCase.Name;
        EXPECT_EQ(lAnswers.LastBody, lCase.LastBody) << lCase.Name;
    }
}

TEST(ConnectionBytes, BudgetRefusesFromTheHeadOrAsTheBodyGrows)
{
    int lCalls = 0;
    TRouteTree lRoutes;
    lRoutes.Add(THorseMethod::hmPost, QStringLiteral("echo"),
        [&](THorseRequest &, THorseResponse &) { ++lCalls; });
    const std::string cPing = "GET /ping HTTP/1.1\r\n\r\n";
    const std::pair<const char *, std::string> lCases[] = {
        { "declared", "POST /echo HTTP/1.1\r\nContent-Length: 6\r\n\r\nhello!" + cPing },
        { "chunked",
            "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
            "3\r\nhel\r\n3\r\nlo!\r\n0\r\n\r\n"
                + cPing },
    };
    TMemoryBudget lBudget(5);
    for (const auto &[lName, lInput] : lCases) {
        const TAnswers lAnswers = ParseAnswers(ServeConnectionBytes(lRoutes, lInput, &lBudget));
        EXPECT_EQ(lAnswers.Statuses, std::vector<int> { 500 }) << lName;
        EXPECT_NE(lAnswers.LastBody.find("Not enough memory for this request"), std::string::npos)
            << lName;
        EXPECT_EQ(lBudget.Held(), 0u) << lName;
    }
    EXPECT_EQ(lCalls, 0);
}

// --- Calls from web pages of other origins ---------------------------------------

// The value of the header pName in pHead, as written; nullopt when absent.
std::optional<std::string> HeaderOf(const std::string &pHead, const std::string &pName)
{
    const std::size_t lStart = pHead.find("\r\n" + pName + ": ");
    if (lStart == std::string::npos)
        return std::nullopt;
    const std::size_t lValue = lStart + pName.size() + 4;
    return pHead.substr(lValue, pHead.find("\r\n", lValue) - lValue);
}

TEST(ConnectionBytes, CorsHeadersOnEveryAnswerAndPreflight)
{
    TRouteTree lRoutes;
    lRoutes.Add(THorseMethod::hmGet, QStringLiteral("ping"),
        [](THorseRequest &, THorseResponse &pRes) { pRes.Send(QStringLiteral("pong")); });
    lRoutes.Add(THorseMethod::hmGet, QStringLiteral("base64/:id"),
        [](THorseRequest &, THorseResponse &pRes) { pRes.Send(QStringLiteral("text")); });
    lRoutes.Add(THorseMethod::hmPost, QStringLiteral("bitmap"),
        [](THorseRequest &, THorseResponse &pRes) { pRes.Send(QStringLiteral("1")).Status(201); });
    lRoutes.Add(THorseMethod::hmGet, QStringLiteral("fail"),
        [](THorseRequest &, THorseResponse &) { throw TException(QStringLiteral("boom")); });
    lRoutes.Add(THorseMethod::hmDelete, QStringLiteral("page/row"),
        [](THorseRequest &, THorseResponse &pRes) { pRes.Status(204); });

    const std::string cApp = "http://app.test:5173";
    const TCorsPolicy cNobody;
    const TCorsPolicy cApps(QStringList { QString::fromStdString(cApp), "https://other.test" });
    const TCorsPolicy cAny(QStringList { "*" });
    // The same, with the paths under /page/ kept closed.
    const auto lClosed = [](TCorsPolicy pPolicy) {
        pPolicy.CloseSegment(QStringLiteral("page"));
        return pPolicy;
    };
    const TCorsPolicy cAppsClosed = lClosed(cApps);
    const TCorsPolicy cAnyClosed = lClosed(cAny);
    const std::string cAsksDelete = "Access-Control-Request-Method: DELETE\r\n";
    const std::string cFromApp = "Origin: " + cApp + "\r\n";
    const std::string cFromElsewhere = "Origin: http://evil.test\r\n";
    const std::string cAsksPost = "Access-Control-Request-Method: POST\r\n"
                                  "Access-Control-Request-Headers: content-type\r\n";
    const auto lRequest = [](const std::string &pLine, const std::string &pHeaders) {
        return pLine + " HTTP/1.1\r\nHost: x\r\n" + pHeaders + "\r\n";
    };
    const std::string cPing = lRequest("GET /ping", "");
    struct TCase
    {
        const char *Name;
        const TCorsPolicy &Policy;
        std::string Input;
        std::vector<int> Statuses;
        std::optional<std::string> AllowOrigin; // of the first answer
        bool Vary;
        bool Preflight;
    };
    const TCase lCases[] = {
        // Without a policy nothing changes, whatever the request says.
        { "no policy", cNobody, lRequest("GET /ping", cFromApp), { 200 }, {}, false, false },
        { "no policy, preflight routed", cNobody,
            lRequest("OPTIONS /bitmap", cFromApp + cAsksPost) + cPing, { 405, 200 }, {}, false,
            false },
        // An allowed origin: on every answer, whatever its status and source.
        { "allowed", cApps, lRequest("GET /ping", cFromApp), { 200 }, cApp, true, false },
        { "allowed, upload", cApps,
            lRequest("POST /bitmap", cFromApp + "Content-Length: 2\r\n") + "ab", { 201 }, cApp,
            true, false },
        { "allowed, 404", cApps, lRequest("GET /nothing", cFromApp), { 404 }, cApp, true, false },
        { "allowed, 405", cApps, lRequest("GET /bitmap", cFromApp), { 405 }, cApp, true, false },
        { "allowed, error page", cApps, lRequest("GET /fail", cFromApp), { 500 }, cApp, true,
            false },
        { "allowed, refused framing", cApps, lRequest("POST /bitmap", cFromApp), { 411 }, cApp,
            true, false },
        { "allowed, OPTIONS without a method asked", cApps, lRequest("OPTIONS /ping", cFromApp),
            { 405 }, cApp, true, false },
        // Another origin, or none: no permission, and the answer says it depends on it.
        { "other origin", cApps, lRequest("GET /ping", cFromElsewhere), { 200 }, {}, true, false },
        { "no origin", cApps, cPing, { 200 }, {}, true, false },
        // Preflights: 204 on a route, the connection kept.
        { "preflight", cApps, lRequest("OPTIONS /bitmap/", cFromApp + cAsksPost) + cPing,
            { 204, 200 }, cApp, true, true },
        { "preflight, parameter route", cApps, lRequest("OPTIONS /base64/5", cFromApp + cAsksPost),
            { 204 }, cApp, true, true },
        { "preflight, no route", cApps, lRequest("OPTIONS /nothing", cFromApp + cAsksPost), { 404 },
            cApp, true, false },
        { "preflight, other origin", cApps, lRequest("OPTIONS /bitmap", cFromElsewhere + cAsksPost),
            { 405 }, {}, true, false },
        // Every origin.
        { "any", cAny, lRequest("GET /ping", cFromElsewhere), { 200 }, "*", false, false },
        { "any, no origin", cAny, cPing, { 200 }, "*", false, false },
        { "any, preflight", cAny, lRequest("OPTIONS /ping", cFromElsewhere + cAsksPost), { 204 },
            "*", false, true },
        // A closed segment: no header of the policy, no preflight answered, however the path
        // is written; the other paths as the policy says.
        { "closed", cAppsClosed, lRequest("DELETE /page/row", cFromApp), { 204 }, {}, false,
            false },
        { "closed, preflight", cAppsClosed, lRequest("OPTIONS /page/row", cFromApp + cAsksDelete),
            { 405 }, {}, false, false },
        { "closed, empty segments", cAppsClosed,
            lRequest("OPTIONS //page//row?x=1", cFromApp + cAsksDelete), { 405 }, {}, false,
            false },
        { "closed, 404", cAppsClosed, lRequest("GET /page/nothing", cFromApp), { 404 }, {}, false,
            false },
        { "closed, other paths", cAppsClosed, lRequest("OPTIONS /bitmap", cFromApp + cAsksPost),
            { 204 }, cApp, true, true },
        { "closed, a longer segment is another", cAppsClosed, lRequest("GET /pages", cFromApp),
            { 404 }, cApp, true, false },
        { "any, closed", cAnyClosed, lRequest("DELETE /page/row?id=1", cFromElsewhere), { 204 }, {},
            false, false },
        { "any, closed, preflight", cAnyClosed,
            lRequest("OPTIONS /page/row", cFromElsewhere + cAsksDelete), { 405 }, {}, false,
            false },
    };
    for (const TCase &lCase : lCases) {
        SCOPED_TRACE(lCase.Name);
        const std::string lOutput
            = ServeConnectionBytes(lRoutes, lCase.Input, nullptr, lCase.Policy);
        const TAnswers lAnswers = ParseAnswers(lOutput);
        ASSERT_EQ(lAnswers.Statuses, lCase.Statuses);
        const std::string &lHead = lAnswers.Heads.front();
        EXPECT_EQ(HeaderOf(lHead, "Access-Control-Allow-Origin"), lCase.AllowOrigin);
        EXPECT_EQ(HeaderOf(lHead, "Vary"),
            lCase.Vary ? std::optional<std::string>("Origin") : std::nullopt);
        if (lCase.Preflight) {
            EXPECT_EQ(HeaderOf(lHead, "Access-Control-Allow-Methods"), "GET, POST");
            EXPECT_EQ(HeaderOf(lHead, "Access-Control-Allow-Headers"), "Content-Type");
            EXPECT_EQ(HeaderOf(lHead, "Content-Length"), std::nullopt); // 204: no body
            EXPECT_EQ(HeaderOf(lHead, "Connection"), "keep-alive");
        } else {
            EXPECT_EQ(HeaderOf(lHead, "Access-Control-Allow-Methods"), std::nullopt);
        }
        if (&lCase.Policy == &cNobody || !lCase.AllowOrigin) {
            EXPECT_EQ(lHead.find("Access-Control-Allow-"), std::string::npos);
        }
        if (&lCase.Policy == &cNobody) {
            EXPECT_EQ(lOutput.find("Access-Control-"), std::string::npos);
            EXPECT_EQ(lOutput.find("Vary"), std::string::npos);
        }
    }
}

// A handler reads the request's headers (any case) and its query's items (decoded), and a
// DELETE finds its route.
TEST(ConnectionBytes, HandlersReadHeadersAndQueryItems)
{
    TRouteTree lRoutes;
    QStringList lSeen;
    const auto lRead = [&lSeen](THorseRequest &pReq, THorseResponse &pRes) {
        const std::optional<QByteArray> lHeader = pReq.Header("x-requested-with");
        lSeen = { lHeader ? QString::fromLatin1(*lHeader) : QStringLiteral("(none)"),
            pReq.QueryItem(QStringLiteral("id")), pReq.QueryItem(QStringLiteral("as")),
            pReq.QueryItem(QStringLiteral("absent")) };
        pRes.Status(204);
    };
    lRoutes.Add(THorseMethod::hmGet, QStringLiteral("row"), lRead);
    lRoutes.Add(THorseMethod::hmDelete, QStringLiteral("row"), lRead);
    const struct
    {
        std::string Input;
        int Status;
        QStringList Seen;
    } lCases[] = {
        { "GET /row?id=7&as=data%20url HTTP/1.1\r\nX-Requested-With: Base64Bitmap\r\n\r\n", 204,
            { "Base64Bitmap", "7", "data url", "" } },
        { "DELETE /row?as=a+b&id=%37 HTTP/1.1\r\nx-REQUESTED-with: x\r\n\r\n", 204,
            { "x", "7", "a b", "" } },
        { "GET /row HTTP/1.1\r\n\r\n", 204, { "(none)", "", "", "" } },
        { "PUT /row HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405, {} },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Input);
        lSeen.clear();
        const TAnswers lAnswers = ParseAnswers(ServeConnectionBytes(lRoutes, lCase.Input));
        ASSERT_EQ(lAnswers.Statuses, std::vector<int> { lCase.Status });
        EXPECT_EQ(lSeen, lCase.Seen);
    }
}

// The policy set on the application object reaches the connections of its next Listen.
TEST_F(WebTest, CorsPolicyReachesTheServer)
{
    FHorse.StopListen();
    FHorse.SetCors(TCorsPolicy(QStringList { "http://app.test" }));
    FHorse.Listen(FPort, QStringLiteral("127.0.0.1"));
    TRawHttpClient lClient(FPort);
    const auto lPreflight
        = lClient.Request("OPTIONS /bitmap/ HTTP/1.1\r\nOrigin: http://app.test\r\n"
                          "Access-Control-Request-Method: POST\r\n\r\n");
    ASSERT_TRUE(lPreflight);
    EXPECT_EQ(lPreflight->Status, 204);
    EXPECT_EQ(lPreflight->Header("(reason)"), "No Content");
    EXPECT_EQ(lPreflight->Header("access-control-allow-origin"), "http://app.test");
    const auto lUpload = lClient.Request(Post("/bitmap/", "ab", "Origin: http://app.test\r\n"));
    ASSERT_TRUE(lUpload);
    EXPECT_EQ(lUpload->Status, 201);
    EXPECT_EQ(lUpload->Header("access-control-allow-origin"), "http://app.test");
    EXPECT_EQ(lUpload->Header("vary"), "Origin");
}

TEST(CorsPolicy, OriginsAsBrowsersWriteThem)
{
    const std::pair<const char *, const char *> lCases[] = {
        { "http://localhost:5173", "http://localhost:5173" },
        { "HTTP://LocalHost:5173/", "http://localhost:5173" },
        { "https://app.test:443", "https://app.test" },
        { "http://app.test:80", "http://app.test" },
        { "http://[::1]:8080", "http://[::1]:8080" },
        { "*", "*" },
        // Not an origin.
        { "localhost:5173", "" },
        { "app.test", "" },
        { "http://app.test/page", "" },
        { "http://app.test/?q", "" },
        { "http://user@app.test", "" },
        { "", "" },
    };
    for (const auto &[lIn, lOut] : lCases)
        EXPECT_EQ(TCorsPolicy::NormalOrigin(lIn).toStdString(), lOut) << lIn;
}

// --- Wire rules -----------------------------------------------------------------

TEST(WireRules, CharsetRule)
{
    const std::pair<const char *, const char *> lCases[] = {
        { "text/plain", "text/plain; charset=ISO-8859-1" },
        { "Text/HTML", "Text/HTML; charset=ISO-8859-1" },
        { "text/xml", "text/xml; charset=us-ascii" },
        { "text/xml-external-parsed-entity", "text/xml-external-parsed-entity; charset=us-ascii" },
        { "text/svg+xml", "text/svg+xml; charset=us-ascii" },
        { "text/plain; format=flowed", "text/plain; format=flowed; charset=ISO-8859-1" },
        { "text/plain; charset=utf-8", "text/plain; charset=utf-8" },
        { "image/png", "image/png" },
        { "application/xml", "application/xml" },
    };
    for (const auto &[lIn, lOut] : lCases)
        EXPECT_EQ(TWire::WithCharset(lIn).toStdString(), lOut) << lIn;
}

// A file served by name gets its picture or text type from its extension; the types
// known only for saving (an icon, WebP, SVG) stay generic on the wire.
TEST(WireRules, ContentTypeOfFile)
{
    const std::pair<const char *, const char *> lCases[] = {
        { "a.png", "image/png" },
        { "C:\\dir\\b.JPG", "image/jpeg" },
        { "dir.d/c.jpeg", "image/jpeg" },
        { "d.gif", "image/gif" },
        { "e.bmp", "image/bmp" },
        { "f.tif", "image/tiff" },
        { "g.tiff", "image/tiff" },
        { "h.txt", "text/plain" },
        { "i.htm", "text/html" },
        { "j.html", "text/html" },
        { "k.ico", "application/octet-stream" },
        { "l.webp", "application/octet-stream" },
        { "png", "application/octet-stream" },
        { "m.", "application/octet-stream" },
        { "", "application/octet-stream" },
    };
    for (const auto &[lName, lType] : lCases)
        EXPECT_EQ(TWire::ContentTypeOfFile(QString::fromLatin1(lName)).toStdString(), lType)
            << lName;
}

TEST(WireRules, DateAndReasons)
{
    EXPECT_EQ(TWire::FormatDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(TWire::FormatDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(TWire::FormatDate(1797464199), "Wed, 16 Dec 2026 23:36:39 GMT");
    EXPECT_EQ(TWire::ReasonText(405), "Method not allowed");
    EXPECT_EQ(TWire::ReasonText(201), "Created");
}

// --- The access log -----------------------------------------------------------------

// The lines of a log file, each with its time and its milliseconds replaced by TIME and MS
// (after checking their form), so that they compare as text.
std::vector<std::string> LogLines(const QString &pPath)
{
    QFile lFile(pPath);
    EXPECT_TRUE(lFile.open(QIODevice::ReadOnly)) << pPath.toStdString();
    static const QRegularExpression cTime(QStringLiteral(
        R"(^(\S+ - - )\[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\](.*) \d+$)"));
    std::vector<std::string> lLines;
    for (const QByteArray &lLine : lFile.readAll().split('\n')) {
        if (lLine.isEmpty())
            continue;
        const QRegularExpressionMatch lMatch = cTime.match(QString::fromLatin1(lLine));
        EXPECT_TRUE(lMatch.hasMatch()) << lLine.toStdString();
        lLines.push_back(lMatch.hasMatch()
                ? (lMatch.captured(1) + QStringLiteral("TIME") + lMatch.captured(2) + " MS")
                      .toStdString()
                : lLine.toStdString());
    }
    return lLines;
}

// Every kind of answer (each route, a 404, a 405, the error page, a HEAD, the refusals
// of a bad head and of a body beyond the budget, the busy page) gives one line with
// what was asked and what went back: the bytes of the body the client received.
TEST_F(WebTest, AccessLogHasOneLinePerAnswer)
{
    const QTemporaryDir lDir;
    const QString lPath = lDir.filePath(QStringLiteral("access.log"));
    FHorse.StopListen();
    FHorse.Budget().SetLimit(1000);
    FHorse.SetAccessLog(lPath);
    FHorse.Listen(FPort, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(
        FHorse.ListeningAddresses(), QStringList { QStringLiteral("127.0.0.1:%1").arg(FPort) });
    const std::uint64_t lAnswersBefore = FHorse.Answers();
    const std::uint64_t lErrorsBefore = FHorse.Errors();

    const std::string cAgent = "User-Agent: ";
    const struct
    {
        std::string Request;
        bool Head;
        int Status;
        std::string Line; // without the bytes and what follows them: "-" for none
        std::string After; // the referer and the user agent
    } lCases[] = {
        { Get("/ping?x=1"), false, 200, "\"GET /ping?x=1 HTTP/1.1\" 200", "\"-\" \"-\"" },
        { "GET /base64/5 HTTP/1.1\r\nReferer: http://app.test/p\r\n" + cAgent + "b/1\r\n\r\n",
            false, 200, "\"GET /base64/5 HTTP/1.1\" 200", "\"http://app.test/p\" \"b/1\"" },
        { "GET /bitmap/7 HTTP/1.0\r\n" + cAgent + "a \"quoted\" \\ \xe9\r\n\r\n", false, 200,
            "\"GET /bitmap/7 HTTP/1.0\" 200", "\"-\" \"a \\\"quoted\\\" \\\\ \\xe9\"" },
        { Post("/bitmap/", "abc"), false, 201, "\"POST /bitmap/ HTTP/1.1\" 201", "\"-\" \"-\"" },
        { Get("/nothing"), false, 404, "\"GET /nothing HTTP/1.1\" 404", "\"-\" \"-\"" },
        { Post("/ping", "x"), false, 405, "\"POST /ping HTTP/1.1\" 405", "\"-\" \"-\"" },
        { Get("/fail"), false, 500, "\"GET /fail HTTP/1.1\" 500", "\"-\" \"-\"" },
        { Get("/file/a.txt", "HEAD"), true, 404, "\"HEAD /file/a.txt HTTP/1.1\" 404",
            "\"-\" \"-\"" },
        { Get("/file/a.txt"), false, 200, "\"GET /file/a.txt HTTP/1.1\" 200", "\"-\" \"-\"" },
        { "GET /ping HTTP/1.1\r\nNo colon\r\n\r\n", false, 400, "\"-\" 400", "\"-\" \"-\"" },
        { "POST /bitmap/ HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", false, 500,
            "\"POST /bitmap/ HTTP/1.1\" 500", "\"-\" \"-\"" },
    };
    std::vector<std::string> lExpected;
    int lErrors = 0;
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Request);
        TRawHttpClient lClient(FPort);
        const auto lReply = lClient.Request(lCase.Request, lCase.Head);
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Status, lCase.Status);
        lErrors += lCase.Status >= 400 ? 1 : 0;
        const std::string lBytes = lReply->Body.empty() ? "-" : std::to_string(lReply->Body.size());
        lExpected.push_back(
            "127.0.0.1 - - TIME " + lCase.Line + " " + lBytes + " " + lCase.After + " MS");
    }

    // The busy page, while 32 requests wait in their handler.
    const std::vector<std::unique_ptr<TRawHttpClient>> lBlocked = FillDispatch();
    ASSERT_EQ(lBlocked.size(), 32u);
    TRawHttpClient lExtra(FPort);
    const auto lBusy = lExtra.Request(Get("/ping"));
    ASSERT_TRUE(lBusy);
    EXPECT_EQ(lBusy->Status, 500);
    lExpected.push_back("127.0.0.1 - - TIME \"GET /ping HTTP/1.1\" 500 "
        + std::to_string(lBusy->Body.size()) + " \"-\" \"-\" MS");
    FLatch.Open();
    for (auto &lClient : lBlocked) {
        ASSERT_TRUE(lClient->Read());
        lExpected.push_back("127.0.0.1 - - TIME \"GET /block HTTP/1.1\" 200 8 \"-\" \"-\" MS");
    }
    lErrors += 1;

    // Stop writes what is left. Connections answer side by side, so lines may come in
    // another order than the requests.
    FHorse.StopListen();
    EXPECT_EQ(FHorse.AccessLog(), nullptr);
    std::vector<std::string> lLines = LogLines(lPath);
    std::sort(lLines.begin(), lLines.end());
    std::sort(lExpected.begin(), lExpected.end());
    EXPECT_EQ(lLines, lExpected);
    EXPECT_EQ(FHorse.Answers() - lAnswersBefore, lExpected.size());
    EXPECT_EQ(FHorse.Errors() - lErrorsBefore, static_cast<std::uint64_t>(lErrors));
}

// A log whose writer cannot keep up: adding never waits for it, what finds the queue
// full is dropped and counted, and the count is written once the writer has caught up.
TEST(AccessLogQueue, FullQueueDropsAndCountsWithoutBlocking)
{
    // A sink that holds the writer until released, and keeps what it was given.
    class TStuckSink : public TAccessSink
    {
    public:
        explicit TStuckSink(std::shared_future<void> pReleased, std::string &pWritten)
            : FReleased(std::move(pReleased))
            , FWritten(pWritten)
        {
        }
        QString Write(const QByteArray &pLines) override
        {
            FReleased.wait();
            FWritten += pLines.toStdString();
            return QString();
        }
        QString Name() const override { return QStringLiteral("stuck"); }

    private:
        std::shared_future<void> FReleased;
        std::string &FWritten;
    };

    constexpr int cRecords = 20;
    std::promise<void> lRelease;
    std::string lWritten;
    std::uint64_t lDropped = 0;
    {
        TAccessLog lLog(std::make_unique<TStuckSink>(lRelease.get_future().share(), lWritten), 4);
        // Added from another thread, as a connection would: it must end while the
        // writer is still held.
        auto lAdding = std::async(std::launch::async, [&] {
            for (int lIndex = 0; lIndex < cRecords; ++lIndex) {
                // Appended rather than "/" + text: GCC 12 at -O3 warns falsely about the
                // copy that operator+ inlines (-Wrestrict), an error in the Windows build.
                std::string lTarget("/");
                lTarget += std::to_string(lIndex);
                TAccessEntry lEntry;
                lEntry.Method = "GET";
                lEntry.Target = lTarget;
                lEntry.Status = 200;
                lLog.Add(lEntry);
            }
        });
        ASSERT_EQ(lAdding.wait_for(cTimeout), std::future_status::ready)
            << "adding waited for the writer";
        lDropped = lLog.Dropped();
        // At most the queue and the one batch the writer holds got in.
        EXPECT_GE(lDropped, static_cast<std::uint64_t>(cRecords - 8));
        lRelease.set_value();
    }
    // Records and drop counts: every record is one or the other. A count is told after
    // the lines that were queued before it.
    static const QRegularExpression cDropLine(
        QStringLiteral("^# (\\d+) lines? dropped: the log fell behind$"));
    int lLines = 0;
    std::uint64_t lToldDropped = 0;
    for (const QByteArray &lLine : QByteArray::fromStdString(lWritten).split('\n')) {
        if (lLine.isEmpty())
            continue;
        const QRegularExpressionMatch lMatch = cDropLine.match(QString::fromLatin1(lLine));
        if (lMatch.hasMatch())
            lToldDropped += lMatch.captured(1).toULongLong();
        else
            ++lLines;
    }
    EXPECT_TRUE(lWritten.ends_with(" dropped: the log fell behind\n")) << lWritten;
    EXPECT_EQ(lToldDropped, lDropped);
    EXPECT_EQ(lLines + static_cast<int>(lDropped), cRecords);
}

// A log file that cannot be opened fails Listen, naming the file, before anything
// listens; one that fails later stops the log, not the server.
TEST(AccessLogFile, OpenFailureAndWriteFailure)
{
    THorse lHorse;
    lHorse.Get(
        "ping", [](THorseRequest &, THorseResponse &pRes) { pRes.Send(QStringLiteral("pong")); });
    const uint16_t lPort = FreePort();
    const QTemporaryDir lDir;
    const QString lMissing = lDir.filePath(QStringLiteral("no/such/dir/access.log"));
    lHorse.SetAccessLog(lMissing);
    try {
        lHorse.Listen(lPort, QStringLiteral("127.0.0.1"));
        FAIL() << "Listen succeeded with a log that cannot be opened";
    } catch (const TException &lError) {
        EXPECT_TRUE(lError.Message().startsWith(
            QStringLiteral("Could not open the access log '%1': ").arg(lMissing)))
            << lError.Message().toStdString();
    }
    EXPECT_FALSE(lHorse.IsRunning());
    EXPECT_FALSE(TRawHttpClient(lPort).Connected());

    if (QFile::exists(QStringLiteral("/dev/full"))) {
        lHorse.SetAccessLog(QStringLiteral("/dev/full"));
        lHorse.Listen(lPort, QStringLiteral("127.0.0.1"));
        ExpectPongOnNewConnection(lPort);
        EXPECT_TRUE(WaitFor([&] { return lHorse.AccessLog()->Failed(); }));
        ExpectPongOnNewConnection(lPort);
        lHorse.StopListen();
    }
}

// SIGHUP's reopen makes a file moved away start afresh under its name.
TEST(AccessLogFile, ReopenStartsAfreshUnderItsName)
{
#if defined(Q_OS_WIN)
    GTEST_SKIP() << "Windows keeps an open file from being moved, and has no SIGHUP to reopen "
                    "the log on";
#endif
    THorse lHorse;
    lHorse.Get(
        "ping", [](THorseRequest &, THorseResponse &pRes) { pRes.Send(QStringLiteral("pong")); });
    const uint16_t lPort = FreePort();
    const QTemporaryDir lDir;
    const QString lPath = lDir.filePath(QStringLiteral("access.log"));
    const QString lMoved = lDir.filePath(QStringLiteral("access.log.1"));
    lHorse.SetAccessLog(lPath);
    lHorse.Listen(lPort, QStringLiteral("127.0.0.1"));
    ExpectPongOnNewConnection(lPort);
    // The line is written by then once the file has grown.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(lPath).size() > 0; }));
    ASSERT_TRUE(QFile::rename(lPath, lMoved));
    lHorse.ReopenAccessLog();
    ExpectPongOnNewConnection(lPort);
    lHorse.StopListen();
    EXPECT_EQ(LogLines(lMoved).size(), 1u);
    EXPECT_EQ(LogLines(lPath).size(), 1u);
}

} // namespace

// --- Clients that are slow, many or hostile ------------------------------------

namespace {

// Whether the server ends pSocket's connection (end of stream or reset) within pWait,
// sending nothing. pSocket belongs to pIo, which runs nothing else meanwhile.
bool EndsWithin(boost::asio::io_context &pIo, tcp::socket &pSocket, std::chrono::milliseconds pWait)
{
    std::array<char, 16> lByte {};
    std::optional<boost::system::error_code> lResult;
    pSocket.async_read_some(boost::asio::buffer(lByte),
        [&](boost::system::error_code pError, std::size_t) { lResult = pError; });
    pIo.restart();
    pIo.run_for(pWait);
    if (!lResult) {
        pSocket.cancel();
        pIo.restart();
        pIo.run();
        return false;
    }
    return *lResult == boost::asio::error::eof || *lResult == boost::asio::error::connection_reset;
}

struct THostileCase
{
    const char *Name;
    std::uint64_t Limit; // of the memory budget
    std::size_t MaxConnections; // 0: the default bound
    THorseTimeouts Timeouts;
    std::function<void(uint16_t pPort, TMemoryBudget &pBudget)> Run;
};

THorseTimeouts ShortTimeouts()
{
    THorseTimeouts lTimeouts;
    lTimeouts.Head = 3s;
    lTimeouts.Body = 3s;
    lTimeouts.Send = 300ms;
    lTimeouts.Idle = 3s;
    lTimeouts.MinRateGrace = 300ms;
    lTimeouts.MinRate = 1000;
    lTimeouts.RateWindow = 500ms;
    lTimeouts.Drain = 3s;
    return lTimeouts;
}

} // namespace

// Each client below would keep others from being answered, or lose its own answer,
// without the rule it is named for; the server is listened again with each case's
// budget, bound and timeouts.
TEST_F(WebTest, HostileClientsDoNotKeepOthersFromBeingAnswered)
{
    const THostileCase lCases[] = {
        { "a slow declared upload holds what it has sent, not what it declares", 64 * 1024, 0,
            ShortTimeouts(),
            [](uint16_t pPort, TMemoryBudget &pBudget) {
                TRawHttpClient lSlow(pPort);
                ASSERT_TRUE(lSlow.Send(Post("/bitmap/", std::string(60000, 's')).substr(0, 2000)));
                for (int lIndex = 0; lIndex < 3; ++lIndex) {
                    TRawHttpClient lClient(pPort);
                    const auto lReply = lClient.Request(Post("/bitmap/", std::string(20000, 'n')));
                    ASSERT_TRUE(lReply);
                    EXPECT_EQ(lReply->Status, 201) << lReply->Body;
                }
                // Once the others have ended, the slow one holds about what it sent.
                EXPECT_TRUE(WaitFor([&] { return pBudget.Held() < 5000; })) << pBudget.Held();
            } },
        { "a chunked trickle ends at the minimum rate", 0, 0, ShortTimeouts(),
            [](uint16_t pPort, TMemoryBudget &) {
                TRawHttpClient lClient(pPort);
                ASSERT_TRUE(lClient.Send(
                    "POST /bitmap/ HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"));
                // A byte every 50 ms: each read comes well within the body timeout (3 s).
                const auto lGiveUp = std::chrono::steady_clock::now() + 10s;
                bool lCut = false;
                while (!lCut && std::chrono::steady_clock::now() < lGiveUp) {
                    lCut = !lClient.Send("1\r\nx\r\n");
                    std::this_thread::sleep_for(50ms);
                }
                EXPECT_TRUE(lCut);
            } },
        { "a client that sends its whole body after the refusal reads the 500 page", 64 * 1024, 0,
            ShortTimeouts(),
            [](uint16_t pPort, TMemoryBudget &) {
                TRawHttpClient lClient(pPort);
                // Four megabytes declared under a 64 KiB limit: refused from the head, while
                // the client sends every byte before it reads anything.
                ASSERT_TRUE(lClient.Send(Post("/bitmap/", std::string(4 * 1024 * 1024, 'b'))));
                const auto lReply = lClient.Read();
                ASSERT_TRUE(lReply);
                EXPECT_EQ(lReply->Status, 500);
                EXPECT_NE(lReply->Body.find("Not enough memory"), std::string::npos);
            } },
        { "a chunked body that outgrows the budget mid-way, sent whole, then read", 64 * 1024, 0,
            ShortTimeouts(),
            [](uint16_t pPort, TMemoryBudget &pBudget) {
                std::string lRequest
                    = "POST /bitmap/ HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
                for (int lIndex = 0; lIndex < 64; ++lIndex)
                    lRequest += "4000\r\n" + std::string(0x4000, 'c') + "\r\n";
                lRequest += "0\r\n\r\n";
                TRawHttpClient lClient(pPort);
                ASSERT_TRUE(lClient.Send(lRequest));
                const auto lReply = lClient.Read();
                ASSERT_TRUE(lReply);
                EXPECT_EQ(lReply->Status, 500);
                ExpectNothingHeld(pBudget);
            } },
        { "a slow but steady reader receives a megabyte whole", 0, 0, ShortTimeouts(),
            [](uint16_t pPort, TMemoryBudget &) {
                boost::asio::io_context lIo;
                tcp::socket lSocket(lIo);
                lSocket.open(tcp::v4());
                lSocket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
                lSocket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), pPort));
                const std::string lRequest = Get("/mega");
                boost::asio::write(lSocket, boost::asio::buffer(lRequest));
                // 8 KB every 20 ms: far slower than a 256 KiB piece per send timeout (300 ms).
                std::string lReceived;
                std::array<char, 8192> lPiece {};
                boost::system::error_code lError;
                while (!lError && lReceived.size() < 1024 * 1024 + 100) {
                    const std::size_t lCount
                        = lSocket.read_some(boost::asio::buffer(lPiece), lError);
                    lReceived.append(lPiece.data(), lCount);
                    if (lReceived.size() > 1024 * 1024
                        && lReceived.find("\r\n\r\n") != std::string::npos
                        && lReceived.size() - lReceived.find("\r\n\r\n") - 4 == 1024 * 1024)
                        break;
                    std::this_thread::sleep_for(20ms);
                }
                const std::size_t lHeadEnd = lReceived.find("\r\n\r\n");
                ASSERT_NE(lHeadEnd, std::string::npos);
                EXPECT_EQ(lReceived.size() - lHeadEnd - 4, 1024u * 1024u) << lError.message();
            } },
        { "silent connections past the bound make room for a real client", 0, 8, THorseTimeouts(),
            [](uint16_t pPort, TMemoryBudget &) {
                boost::asio::io_context lIo;
                std::vector<tcp::socket> lSilent;
                for (int lIndex = 0; lIndex < 30; ++lIndex) {
                    lSilent.emplace_back(lIo);
                    lSilent.back().connect(
                        tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), pPort));
                }
                ExpectPongOnNewConnection(pPort);
                // The oldest ones were closed to take the newer ones, long before any
                // timeout (30 s for a head).
                EXPECT_TRUE(EndsWithin(lIo, lSilent.front(), 5s));
                EXPECT_FALSE(EndsWithin(lIo, lSilent.back(), 200ms));
            } },
    };
    for (const THostileCase &lCase : lCases) {
        SCOPED_TRACE(lCase.Name);
        FHorse.StopListen();
        FHorse.Budget().SetLimit(lCase.Limit == 0 ? TMemoryBudget::cNoLimit : lCase.Limit);
        FHorse.SetMaxConnections(lCase.MaxConnections);
        FHorse.SetTimeouts(lCase.Timeouts);
        FHorse.Listen(FPort, QStringLiteral("127.0.0.1"));
        lCase.Run(FPort, FHorse.Budget());
        ExpectPongOnNewConnection(FPort);
    }
}

// Connections opened all at once wait in the listen queue instead of being dropped and
// retried a second later: two hundred of them are all connected well within a second.
TEST_F(WebTest, BurstOfConnectionsIsAcceptedAtOnce)
{
    boost::asio::io_context lIo;
    std::vector<tcp::socket> lSockets;
    for (int lIndex = 0; lIndex < 200; ++lIndex)
        lSockets.emplace_back(lIo);
    int lConnected = 0;
    const tcp::endpoint lServer(boost::asio::ip::make_address("127.0.0.1"), FPort);
    const auto lStart = std::chrono::steady_clock::now();
    for (tcp::socket &lSocket : lSockets)
        lSocket.async_connect(lServer, [&](boost::system::error_code pError) {
            if (!pError)
                ++lConnected;
        });
    lIo.run_for(10s);
    EXPECT_EQ(lConnected, 200);
    // A dropped connection request is sent again after one second at the earliest.
    EXPECT_LT(std::chrono::steady_clock::now() - lStart, 1s);
    // Every one of them is answered at once: with pong, or, where more requests than
    // the server dispatches at a time arrive together, with the busy page before the
    // connection closes. None is closed without an answer.
    const std::string lRequest = "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    for (tcp::socket &lSocket : lSockets)
        boost::asio::write(lSocket, boost::asio::buffer(lRequest));
    int lPongs = 0;
    for (tcp::socket &lSocket : lSockets) {
        std::string lAnswer;
        boost::system::error_code lError;
        boost::asio::read(lSocket, boost::asio::dynamic_buffer(lAnswer), lError);
        EXPECT_EQ(lError, boost::asio::error::eof) << lError.message();
        if (lAnswer.starts_with("HTTP/1.1 200 ") && lAnswer.ends_with("\r\n\r\npong"))
            ++lPongs;
        else
            EXPECT_TRUE(
                lAnswer.starts_with("HTTP/1.1 500 ") && lAnswer.ends_with("Please try again later"))
                << lAnswer;
    }
    EXPECT_GT(lPongs, 0);
}

// A listening thread that cannot be started fails Start as a bind does: what was
// started is closed and joined, nothing listens, and a later Start works.
TEST(HorseServerStart, ThreadThatCannotStartFailsStartAndLeavesNothingListening)
{
    TRouteTree lRoutes;
    lRoutes.Add(THorseMethod::hmGet, QStringLiteral("ping"),
        [](THorseRequest &, THorseResponse &pRes) { pRes.Send(QStringLiteral("pong")); });
    TMemoryBudget lBudget;
    THorseServer lServer(lRoutes);
    int lStarted = 0;
    lServer.SetThreadStarter([&](std::function<void()> pRun) {
        if (++lStarted == 2)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(pRun));
    });
    const uint16_t lPort = FreePort();
    const QStringList lHosts { QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2") };
    try {
        lServer.Start(lHosts, lPort, lBudget, {});
        FAIL() << "Start succeeded";
    } catch (const TException &lError) {
        EXPECT_TRUE(lError.Message().startsWith(QStringLiteral("Could not start the server: ")))
            << lError.Message().toStdString();
    }
    EXPECT_FALSE(TRawHttpClient(lPort).Connected());
    lServer.SetThreadStarter(
        [](std::function<void()> pRun) { return std::thread(std::move(pRun)); });
    lServer.Start(lHosts, lPort, lBudget, {});
    ExpectPongOnNewConnection(lPort);
    lServer.Stop();
}

// --- What one client may hold -------------------------------------------------------

namespace {

// A chunked upload's head.
std::string ChunkedHead(const std::string &pTarget = "/bitmap/")
{
    return "POST " + pTarget + " HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
}

} // namespace

// A chunk-size line or a trailer section that never ends, or that outgrows what a head
// may take, is refused with 400 instead of growing the read buffer, and a malformed body
// gives what it held back to the budget at once, while its client is still drained.
TEST_F(WebTest, MalformedChunkedBodiesAreRefusedAndHoldNothing)
{
    FHorse.Budget().SetLimit(64 * 1024);
    const std::string lValid = "7530\r\n" + std::string(0x7530, 'v') + "\r\n"; // 30,000 bytes
    const std::string lEndless(1024 * 1024, 'b');
    const struct
    {
        const char *Name;
        std::string Sent;
        int Status;
        std::string Body; // of a 201
    } lCases[] = {
        { "a chunk extension that never ends", lValid + "1;a=" + lEndless, 400, "" },
        { "a trailer that never ends", lValid + "0\r\nX-a: " + lEndless, 400, "" },
        { "a chunk size beyond a head's length",
            lValid + std::string(9000, '0') + "1\r\nx\r\n0\r\n\r\n", 400, "" },
        { "a chunk size that is not hexadecimal", lValid + "zz\r\nx\r\n0\r\n\r\n", 400, "" },
        { "short extensions and trailers are served",
            lValid + "1;name=value;x=\"q\"\r\nx\r\n0\r\nX-Trailer: y\r\n\r\n", 201, "30001:" },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Name);
        TRawHttpClient lClient(FPort);
        const auto lReply = lClient.Request(ChunkedHead() + lCase.Sent);
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Status, lCase.Status);
        if (lCase.Status == 201) {
            EXPECT_EQ(lReply->Body, lCase.Body);
        } else {
            // The client has not closed: the server drains it, holding nothing of its body.
            EXPECT_TRUE(WaitFor([&] { return FHorse.Budget().Held() == 0; }))
                << FHorse.Budget().Held();
            EXPECT_TRUE(lClient.Closed());
        }
        ExpectPongOnNewConnection(FPort);
    }
}

// The busy page is a refusal that holds no place in dispatch: clients that read it and
// keep their connections open (they are drained for a while) keep nobody else out once
// the requests in dispatch have ended.
TEST_F(WebTest, BusyRefusalsHoldNoPlaceInDispatch)
{
    auto lBlocked = FillDispatch();
    ASSERT_EQ(lBlocked.size(), 32u);
    EXPECT_EQ(FHorse.InDispatch(), 32);
    std::vector<std::unique_ptr<TRawHttpClient>> lRefused;
    for (int lIndex = 0; lIndex < 8; ++lIndex) {
        lRefused.push_back(std::make_unique<TRawHttpClient>(FPort));
        const auto lReply = lRefused.back()->Request(Get("/ping"));
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Status, 500);
        EXPECT_EQ(lReply->Body,
            "Maximum number of concurrent connections exceeded.  Please try again later");
    }
    EXPECT_EQ(FHorse.InDispatch(), 32);
    FLatch.Open();
    for (const auto &lClient : lBlocked) {
        const auto lReply = lClient->Read();
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Body, "released");
    }
    EXPECT_TRUE(WaitFor([&] { return FHorse.InDispatch() == 0; })) << FHorse.InDispatch();
    ExpectPongOnNewConnection(FPort);
}

namespace {

// The default timeouts, far beyond what the cases below wait, so that only the minimum
// rate can end their connections: 2,000 bytes a second over windows of half a second,
// after a grace period of 300 ms.
THorseTimeouts RateTimeouts()
{
    THorseTimeouts lTimeouts;
    lTimeouts.MinRateGrace = 300ms;
    lTimeouts.MinRate = 2000;
    lTimeouts.RateWindow = 500ms;
    return lTimeouts;
}

} // namespace

// The minimum rate holds over each window, in both directions: a client that sends or
// reads a burst at once and then next to nothing is cut a window or two later, however
// much the burst brought (an average since the start would have let it idle for
// minutes). Steady clients are served.
TEST_F(WebTest, BurstsBuyNoIdleTime)
{
    FHorse.StopListen();
    FHorse.SetTimeouts(RateTimeouts());
    FHorse.Listen(FPort, QStringLiteral("127.0.0.1"));
    // The grace period, two windows, and the watchdog's look (a quarter of the grace).
    constexpr auto cCut = 300ms + 2 * 500ms + 100ms;
    constexpr auto cMargin = 2s;

    SCOPED_TRACE("a body: 4 MiB at once, then a chunk of one byte every 100 ms");
    {
        TStallingClient lClient(FPort);
        const std::string lBurst(4 * 1024 * 1024, 'u');
        lClient.Send(ChunkedHead() + "400000\r\n" + lBurst + "\r\n");
        const auto lStart = std::chrono::steady_clock::now();
        const auto lRead = lClient.ReadToEnd(cCut + cMargin, "1\r\nx\r\n");
        ASSERT_TRUE(lRead) << "still open after the windows and the margin";
        EXPECT_EQ(*lRead, "");
        EXPECT_LT(std::chrono::steady_clock::now() - lStart, cCut + cMargin);
    }
    SCOPED_TRACE("an answer: 4 MiB read at once, then nothing");
    {
        TStallingClient lClient(FPort);
        lClient.Send(Get("/huge"));
        ASSERT_TRUE(lClient.ReadAtLeast(4 * 1024 * 1024));
        std::this_thread::sleep_for(cCut + cMargin);
        // Had the server not given up, reading now would take the whole answer.
        const auto lRead = lClient.ReadToEnd(cTimeout);
        ASSERT_TRUE(lRead);
        EXPECT_LT(lRead->size() + 4 * 1024 * 1024, static_cast<std::size_t>(cHugeSize));
    }
    SCOPED_TRACE("a steady upload of 80 KB a second for two seconds");
    {
        TRawHttpClient lClient(FPort);
        ASSERT_TRUE(lClient.Send(ChunkedHead()));
        const std::string lChunk = "2000\r\n" + std::string(0x2000, 's') + "\r\n";
        for (int lIndex = 0; lIndex < 20; ++lIndex) {
            ASSERT_TRUE(lClient.Send(lChunk));
            std::this_thread::sleep_for(100ms);
        }
        const auto lReply = lClient.Request("0\r\n\r\n");
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Status, 201);
        EXPECT_EQ(lReply->Body, std::to_string(20 * 0x2000) + ":");
    }
}

// At the bound, the connection that makes room is the one silent longest, counted
// from its last byte: not a head still arriving, however early it began, and not a
// refused client within the moment it has to read its answer.
TEST_F(WebTest, RoomIsMadeByTheConnectionSilentLongest)
{
    FHorse.StopListen();
    FHorse.SetMaxConnections(8);
    FHorse.Listen(FPort, QStringLiteral("127.0.0.1"));
    boost::asio::io_context lIo;
    const tcp::endpoint lServer(boost::asio::ip::make_address("127.0.0.1"), FPort);
    const struct
    {
        const char *Name;
        std::string First; // sent by the first client, before the others connect
        std::string Later; // sent by it after they have
        std::string Last; // sent by it once room was made
        int Status; // of its answer
    } lCases[] = {
        { "a head arriving", "GET /ping HTTP/1.1\r\n", "Host: t\r\n", "\r\n", 200 },
        { "a refused client draining", "BAD\r\n\r\n", "", "", 400 },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Name);
        TRawHttpClient lFirst(FPort);
        ASSERT_TRUE(lFirst.Send(lCase.First));
        std::this_thread::sleep_for(100ms);
        std::vector<tcp::socket> lSilent;
        for (int lIndex = 0; lIndex < 7; ++lIndex) {
            lSilent.emplace_back(lIo);
            lSilent.back().connect(lServer);
        }
        ASSERT_TRUE(WaitFor([&] { return FHorse.Connections() == 8; })) << FHorse.Connections();
        ASSERT_TRUE(lFirst.Send(lCase.Later));
        std::this_thread::sleep_for(100ms);
        // A new client at the bound: the oldest of the silent ones makes room, and only it.
        ExpectPongOnNewConnection(FPort);
        EXPECT_TRUE(EndsWithin(lIo, lSilent.front(), 5s));
        EXPECT_FALSE(EndsWithin(lIo, lSilent[1], 100ms));
        // The first client goes on: its head completes, or it reads its refusal whole.
        const auto lReply = lFirst.Request(lCase.Last);
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Status, lCase.Status);
    }
}

namespace {

// A receiver that keeps nothing and records the largest room it was asked for.
class TRecordingReceiver : public THorseBodyReceiver
{
public:
    explicit TRecordingReceiver(
        std::atomic<std::uint64_t> &pLargest, std::atomic<std::uint64_t> &pPut)
        : FLargest(pLargest)
        , FPut(pPut)
    {
    }
    std::uint64_t Cost(std::uint64_t pSize) const override { return pSize; }
    void Reserve(std::uint64_t pSize) override { FLargest = std::max(FLargest.load(), pSize); }
    void Put(const char *, std::size_t pSize) override { FPut += pSize; }
    void Finish() override { }

private:
    std::atomic<std::uint64_t> &FLargest;
    std::atomic<std::uint64_t> &FPut;
};

} // namespace

// A declared length allocates nothing by itself: room comes in steps as the budget
// admits the bytes that arrive, so a client that declares a gigabyte and sends a
// kilobyte has a kilobyte allocated for it.
TEST_F(WebTest, DeclaredLengthsAllocateOnlyWhatArrives)
{
    std::atomic<std::uint64_t> lLargest { 0 };
    std::atomic<std::uint64_t> lPut { 0 };
    FHorse.StopListen();
    FHorse.Post(
        QStringLiteral("receive/"), [](THorseRequest &, THorseResponse &pRes) { pRes.Status(201); },
        [&] { return std::make_unique<TRecordingReceiver>(lLargest, lPut); });
    FHorse.Budget().SetLimit(std::uint64_t(4) << 30);
    FHorse.Listen(FPort, QStringLiteral("127.0.0.1"));
    const std::string lHead = "Content-Length: 1000000000\r\n\r\n" + std::string(1000, 'd');
    TRawHttpClient lReceived(FPort);
    ASSERT_TRUE(lReceived.Send("POST /receive/ HTTP/1.1\r\nHost: t\r\n" + lHead));
    ASSERT_TRUE(WaitFor([&] { return lPut == 1000; }));
    EXPECT_EQ(lLargest, 1000u);
}
