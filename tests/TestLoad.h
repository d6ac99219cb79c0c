#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QtGlobal>

// Clients that upload and download as fast as they can, each on a thread of its
// own with its own connection: POST /bitmap/ of a body made for that client and
// round, then GET /bitmap/<id> and GET /base64/<id>. Every answer is checked and
// counted as right, refused for load (the busy 500 page), or none (the connection
// was closed or refused); anything else is wrong and kept for the report.
//
// The server may be stopped and started again under the load: call Restarted()
// once the old server has stopped and before the new one starts. A GET then
// sent to the new server about an ID the old one issued may find nothing (404)
// or another client's upload under the same ID (which must then be byte-exact
// that upload); within one server's life it must find the client's own bytes.
class TUploadLoad
{
public:
    TUploadLoad(quint16 pPort, int pClients);
    ~TUploadLoad(); // Finish()
    TUploadLoad(const TUploadLoad &) = delete;
    TUploadLoad &operator=(const TUploadLoad &) = delete;

    // The threads exist from construction on; Go lets them send.
    void Go();
    void Restarted();
    // Asks every client to end after its current request and joins them.
    void Finish();

    int64_t Right() const { return FRight; }
    int64_t Busy() const { return FBusy; }
    int64_t Closed() const { return FClosed; }
    int64_t Uploads() const { return FUploads; }
    // Descriptions of the first wrong answers (empty when all were sound).
    std::vector<std::string> Wrong() const;

private:
    void Client(int pIndex);
    void AddWrong(std::string pWhat);

    quint16 FPort;
    std::vector<std::thread> FThreads;
    std::atomic<bool> FGo { false };
    std::atomic<bool> FEnd { false };
    std::atomic<int> FEpoch { 0 };
    std::atomic<int64_t> FRight { 0 };
    std::atomic<int64_t> FBusy { 0 };
    std::atomic<int64_t> FClosed { 0 };
    std::atomic<int64_t> FUploads { 0 };
    mutable std::mutex FLock;
    std::vector<std::string> FWrong; // guarded by FLock
};
