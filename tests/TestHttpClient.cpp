/*
 * Builds the request-level test client on the raw one, with helpers for server tests: work beside
 * the event loop, port reservation and a thread count. A request is put together as raw bytes,
 * sent on the kept connection, and its reply copied into Qt types; no reply leaves Status at 0.
 */
#include "TestHttpClient.h"

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QTcpServer>

QByteArray THttpAnswer::Header(const QByteArray &pName) const
{
    const auto lFound = Headers.find(pName.toLower());
    return lFound == Headers.end() ? QByteArray() : lFound->second;
}

THttpClient::THttpClient(quint16 pPort)
    : FPort(pPort)
{
}

THttpClient::~THttpClient() = default;

THttpAnswer THttpClient::Request(const QByteArray &pMethod, const QByteArray &pTarget,
    const QByteArray &pBody, const std::map<QByteArray, QByteArray> &pHeaders)
{
    THttpAnswer lAnswer;
    if (!FRaw)
        FRaw = std::make_unique<TRawHttpClient>(FPort);
    QByteArray lRequest = pMethod + ' ' + pTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    bool lHasLength = false;
    for (const auto &[lName, lValue] : pHeaders) {
        lRequest += lName + ": " + lValue + "\r\n";
        // A caller's own length or transfer encoding, in any letter case, suppresses the computed
        // length, so a test can send a chunked body or a false length.
        lHasLength = lHasLength || lName.toLower() == "content-length"
            || lName.toLower() == "transfer-encoding";
    }
    if (!lHasLength && (!pBody.isEmpty() || pMethod == "POST" || pMethod == "PUT"))
        lRequest += "Content-Length: " + QByteArray::number(pBody.size()) + "\r\n";
    lRequest += "\r\n";
    lRequest += pBody;

    const bool lHead = pMethod == "HEAD";
    std::optional<THttpReply> lReply = FRaw->Request(lRequest.toStdString(), lHead);
    while (lReply && lReply->Status == 100)
        lReply = FRaw->Read(lHead);
    // Dropped after a failed read too, so that a late answer cannot be taken for the next
    // request's.
    if (!lReply || lReply->Header("connection") == "close")
        FRaw.reset();
    if (!lReply)
        return lAnswer;
    lAnswer.Status = lReply->Status;
    // This also copies the raw client's "(reason)" entry, which holds the status line's reason
    // phrase.
    for (const auto &[lName, lValue] : lReply->Headers)
        lAnswer.Headers[QByteArray::fromStdString(lName)] = QByteArray::fromStdString(lValue);
    lAnswer.Body = QByteArray::fromStdString(lReply->Body);
    return lAnswer;
}

void RunOffUiThread(const std::function<void()> &pWork)
{
    std::atomic<bool> lDone = false;
    std::thread lThread([&] {
        // An exception leaving pWork would end the whole program, as nothing on this thread
        // catches it.
        pWork();
        // Set before the wake-up is posted: the other way round, the loop could handle that event,
        // still see false and wait again with nothing left to wake it.
        lDone = true;
        // Wakes the waiting event loop below.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    while (!lDone)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    lThread.join();
}

quint16 FreePort()
{
    using tcp = boost::asio::ip::tcp;
    // Declared before lHeld so that it is destroyed after the sockets that use it.
    static boost::asio::io_context lIo;
    static std::mutex lLock;
    static std::list<tcp::socket> lHeld; // until the program ends
    const std::lock_guard lGuard(lLock);
    tcp::socket lSocket(lIo);
    lSocket.open(tcp::v4());
    lSocket.set_option(tcp::socket::reuse_address(true));
    // Port 0 lets the system choose a free port, which is read back below.
    lSocket.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const quint16 lPort = lSocket.local_endpoint().port();
#if !defined(_WIN32)
    lHeld.push_back(std::move(lSocket));
#endif
    // On Windows address reuse would let another program bind the port too, and the
    // server binds without it: the port is given back at once there.
    return lPort;
}

TPort9000::TPort9000()
    : FLock(QDir::temp().filePath(QStringLiteral("base64bitmap-tests-port-9000.lock")))
{
    // Taken from a program that ended without giving it back, never from one still running.
    FLock.setStaleLockTime(0);
    FHeld = FLock.tryLock(120000);
}

// The threads of this process where the system tells them; -1 elsewhere.
int ThreadCount()
{
#ifdef Q_OS_LINUX
    // Linux keeps one directory per thread here; "." and ".." must not be counted.
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
#else
    return -1;
#endif
}
