#include "ConnectionBytes.h"

#include "ConnectionLoop.h"

#include <boost/asio/error.hpp>

namespace THorseSession {
namespace {

// A connection as bytes: reads give pInput and then the end of the stream, writes
// are appended to Output until our sending side ends.
class TMemoryStream
{
public:
    explicit TMemoryStream(std::string_view pInput)
        : FInput(pInput)
    {
    }

    template<class TBuffers> std::size_t read_some(const TBuffers &pBuffers, TErrorCode &pError)
    {
        if (FInput.empty()) {
            pError = asio::error::eof;
            return 0;
        }
        const std::size_t lCount
            = asio::buffer_copy(pBuffers, asio::buffer(FInput.data(), FInput.size()));
        FInput.remove_prefix(lCount);
        pError = {};
        return lCount;
    }

    template<class TBuffers> std::size_t read_some(const TBuffers &pBuffers)
    {
        return OrThrow([&](TErrorCode &pError) { return read_some(pBuffers, pError); });
    }

    template<class TBuffers> std::size_t write_some(const TBuffers &pBuffers, TErrorCode &pError)
    {
        if (FEnded) {
            pError = asio::error::broken_pipe;
            return 0;
        }
        std::size_t lCount = 0;
        for (const asio::const_buffer lBuffer : beast::buffers_range_ref(pBuffers)) {
            Output.append(static_cast<const char *>(lBuffer.data()), lBuffer.size());
            lCount += lBuffer.size();
        }
        pError = {};
        return lCount;
    }

    template<class TBuffers> std::size_t write_some(const TBuffers &pBuffers)
    {
        return OrThrow([&](TErrorCode &pError) { return write_some(pBuffers, pError); });
    }

    friend void EndSending(TMemoryStream &pStream) { pStream.FEnded = true; }
    // Every write takes all it is given.
    friend void AllowPartialWrites(TMemoryStream &, bool) { }

    std::string Output;

private:
    // The throwing form of a call that reports its error in a code.
    template<class TCall> static std::size_t OrThrow(const TCall &pCall)
    {
        TErrorCode lError;
        const std::size_t lCount = pCall(lError);
        if (lError)
            throw boost::system::system_error(lError);
        return lCount;
    }

    std::string_view FInput;
    bool FEnded = false;
};

} // namespace
} // namespace THorseSession

std::string ServeConnectionBytes(const TRouteTree &pRoutes, std::string_view pInput,
    TMemoryBudget *pBudget, const TCorsPolicy &pCors)
{
    std::atomic<int> lInDispatch { 0 };
    const THorseSession::TShared lShared { pRoutes, lInDispatch, pBudget, {}, pCors };
    THorseSession::TMemoryStream lStream(pInput);
    // The same timeouts as a socket's; bytes that are all there never wait for them.
    THorseSession::TDeadline lDeadline;
    THorseSession::TSession<THorseSession::TMemoryStream> lSession(lShared, lStream, lDeadline);
    lSession.Run();
    return std::move(lStream.Output);
}
