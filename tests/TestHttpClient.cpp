#include "TestHttpClient.h"

#include <atomic>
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
    if (!lReply || lReply->Header("connection") == "close")
        FRaw.reset();
    if (!lReply)
        return lAnswer;
    lAnswer.Status = lReply->Status;
    for (const auto &[lName, lValue] : lReply->Headers)
        lAnswer.Headers[QByteArray::fromStdString(lName)] = QByteArray::fromStdString(lValue);
    lAnswer.Body = QByteArray::fromStdString(lReply->Body);
    return lAnswer;
}

void RunOffUiThread(const std::function<void()> &pWork)
{
    std::atomic<bool> lDone = false;
    std::thread lThread([&] {
        pWork();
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
    QTcpServer lServer;
    lServer.listen(QHostAddress::LocalHost, 0);
    return lServer.serverPort();
}

// The threads of this process where the system tells them; -1 elsewhere.
int ThreadCount()
{
#ifdef Q_OS_LINUX
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
#else
    return -1;
#endif
}
