#include "TestHttpClient.h"

#include <atomic>
#include <thread>

#include <QCoreApplication>
#include <QTcpServer>

namespace {
constexpr int cTimeoutMs = 30000;
}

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

bool THttpClient::Connected() const
{
    return FSocket && FSocket->state() == QAbstractSocket::ConnectedState;
}

THttpAnswer THttpClient::Request(const QByteArray &pMethod, const QByteArray &pTarget,
    const QByteArray &pBody, const std::map<QByteArray, QByteArray> &pHeaders)
{
    THttpAnswer lAnswer;
    if (!Connected()) {
        FSocket = std::make_unique<QTcpSocket>();
        FSocket->connectToHost(QStringLiteral("127.0.0.1"), FPort);
        if (!FSocket->waitForConnected(cTimeoutMs))
            return lAnswer;
    }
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
    FSocket->write(lRequest);
    while (FSocket->bytesToWrite() > 0)
        if (!FSocket->waitForBytesWritten(cTimeoutMs))
            break;
    if (!ReadAnswer(lAnswer, pMethod == "HEAD"))
        lAnswer.Status = 0;
    return lAnswer;
}

bool THttpClient::ClosedByPeer()
{
    if (!FSocket)
        return true;
    if (FSocket->state() != QAbstractSocket::ConnectedState)
        return true;
    FSocket->waitForReadyRead(2000);
    FSocket->readAll();
    return FSocket->state() != QAbstractSocket::ConnectedState;
}

bool THttpClient::ReadLine(QByteArray &pLine)
{
    while (!FSocket->canReadLine())
        if (!FSocket->waitForReadyRead(cTimeoutMs))
            return false;
    pLine = FSocket->readLine();
    pLine.chop(pLine.endsWith("\r\n") ? 2 : 1);
    return true;
}

bool THttpClient::ReadExactly(qint64 pCount, QByteArray &pOut)
{
    pOut.clear();
    pOut.reserve(pCount);
    while (pOut.size() < pCount) {
        if (FSocket->bytesAvailable() == 0 && !FSocket->waitForReadyRead(cTimeoutMs))
            return false;
        pOut += FSocket->read(pCount - pOut.size());
    }
    return true;
}

bool THttpClient::ReadAnswer(THttpAnswer &pAnswer, bool pHead)
{
    QByteArray lLine;
    do {
        if (!ReadLine(lLine))
            return false;
        const QList<QByteArray> lParts = lLine.split(' ');
        if (lParts.size() < 2)
            return false;
        pAnswer.Status = lParts[1].toInt();
        pAnswer.Headers.clear();
        for (;;) {
            if (!ReadLine(lLine))
                return false;
            if (lLine.isEmpty())
                break;
            const qsizetype lColon = lLine.indexOf(':');
            pAnswer.Headers[lLine.left(lColon).trimmed().toLower()]
                = lLine.mid(lColon + 1).trimmed();
        }
    } while (pAnswer.Status == 100);
    if (pHead)
        return true;
    return ReadExactly(pAnswer.Header("content-length").toLongLong(), pAnswer.Body);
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
