#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QByteArray>
#include <QTcpSocket>

// A blocking HTTP/1.1 client for tests, to be used on a thread of its own
// (never the UI thread, which must keep serving the server's steps).
struct THttpAnswer
{
    int Status = 0; // 0: no answer (connection closed or timed out)
    std::map<QByteArray, QByteArray> Headers; // names in lower case
    QByteArray Body;

    QByteArray Header(const QByteArray &pName) const;
};

class THttpClient
{
public:
    explicit THttpClient(quint16 pPort);
    ~THttpClient();

    bool Connected() const;
    // Sends one request on the kept connection (reconnecting if it was closed)
    // and reads the answer; HEAD answers are read without a body.
    THttpAnswer Request(const QByteArray &pMethod, const QByteArray &pTarget,
        const QByteArray &pBody = QByteArray(),
        const std::map<QByteArray, QByteArray> &pHeaders = {});
    // Whether the server closed the connection (waits a little for it).
    bool ClosedByPeer();

private:
    bool ReadAnswer(THttpAnswer &pAnswer, bool pHead);
    bool ReadLine(QByteArray &pLine);
    bool ReadExactly(qint64 pCount, QByteArray &pOut);

    quint16 FPort;
    std::unique_ptr<QTcpSocket> FSocket;
};

// Runs pWork on another thread while this (the UI) thread serves its event
// loop, and returns when pWork has finished.
void RunOffUiThread(const std::function<void()> &pWork);

// A TCP port on 127.0.0.1 that nothing listens on right now.
quint16 FreePort();
