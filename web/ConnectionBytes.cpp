#include "ConnectionBytes.h"

#include "Session.h"

#include <atomic>

#include <boost/asio/error.hpp>

namespace THorseSession {
namespace {

namespace asio = boost::asio;

// A connection as bytes: reads give pInput and then the end of the stream, writes
// are appended to Output until our sending side ends.
class TMemoryStream : public TConnectionStream
{
public:
    explicit TMemoryStream(std::string_view pInput)
        : FInput(pInput)
    {
    }

    std::size_t ReadSome(asio::mutable_buffer pBuffer, boost::system::error_code &pError) override
    {
        if (FInput.empty()) {
            pError = asio::error::eof;
            return 0;
        }
        const std::size_t lCount
            = asio::buffer_copy(pBuffer, asio::buffer(FInput.data(), FInput.size()));
        FInput.remove_prefix(lCount);
        pError = {};
        return lCount;
    }

    // Every write takes all it is given.
    std::size_t WriteSome(const asio::const_buffer *pBuffers, std::size_t pCount,
        boost::system::error_code &pError) override
    {
        if (FEnded) {
            pError = asio::error::broken_pipe;
            return 0;
        }
        std::size_t lCount = 0;
        for (std::size_t lIndex = 0; lIndex < pCount; ++lIndex) {
            Output.append(
                static_cast<const char *>(pBuffers[lIndex].data()), pBuffers[lIndex].size());
            lCount += pBuffers[lIndex].size();
        }
        pError = {};
        return lCount;
    }

    void EndSending() override { FEnded = true; }
    void AllowPartialWrites(bool) override { }
    std::string Peer() override { return "-"; }

    std::string Output;

private:
    std::string_view FInput;
    bool FEnded = false;
};

} // namespace
} // namespace THorseSession

std::string ServeConnectionBytes(const TRouteTree &pRoutes, std::string_view pInput,
    TMemoryBudget *pBudget, const TCorsPolicy &pCors)
{
    std::atomic<int> lInDispatch { 0 };
    THorseSettings lSettings;
    lSettings.Cors = pCors;
    const THorseSession::TShared lShared { pRoutes, lInDispatch, pBudget, lSettings };
    THorseSession::TMemoryStream lStream(pInput);
    // The same timeouts as a socket's; bytes that are all there never wait for them.
    THorseSession::TDeadline lDeadline;
    THorseSession::TSession lSession(lShared, lStream, lDeadline);
    lSession.Run();
    return std::move(lStream.Output);
}
