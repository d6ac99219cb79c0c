#pragma once

// A request body, admitted against the memory budget as its bytes arrive, and the Beast
// body type that reads it. Internal to web/.

#include "MemoryBudget.h"
#include "Message.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include <QByteArray>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/parser.hpp>

namespace THorseSession {

// A request's share of the memory budget: what its body costs (the route receiver's
// Cost, else the body's size) is reserved as the body's bytes arrive, before they are
// taken. Returned when the request ends.
class TBodyAdmission
{
public:
    explicit TBodyAdmission(TMemoryBudget *pBudget)
        : FReservation(pBudget)
    {
    }

    void SetReceiver(const THorseBodyReceiver *pReceiver) { FReceiver = pReceiver; }
    std::uint64_t Cost(std::uint64_t pSize) const
    {
        return FReceiver ? FReceiver->Cost(pSize) : pSize;
    }

    // Whether a body of pLength bytes could ever fit: false (Refused says what was
    // asked) when its cost is more than the limit less what stored data holds, which
    // no amount of waiting for other requests would free.
    bool CouldFit(std::uint64_t pLength);
    // Whether the first pSize bytes of the body fit, reserving their cost; false
    // (nothing more reserved, Refused says what was asked) when the budget has no room.
    // The reservation grows in steps of half again what it holds, never past pEnd (the
    // declared length); where a step does not fit, it asks for what pSize needs. The
    // body's memory is allocated in the same steps (Admitted), so the budget counts
    // what is allocated, not what is filled.
    bool Admit(std::uint64_t pSize, std::optional<std::uint64_t> pEnd = std::nullopt);
    // The bytes of the body the reservation holds room for.
    std::uint64_t Admitted() const { return FAdmitted; }
    std::uint64_t Refused() const { return FRefused; }
    TMemoryReservation &Reservation() { return FReservation; }
    // Gives back all it holds (a refused request's, before its client is drained).
    void Release();

private:
    TMemoryReservation FReservation;
    const THorseBodyReceiver *FReceiver = nullptr;
    std::uint64_t FAdmitted = 0;
    std::uint64_t FRefused = 0;
};

// A request body, admitted as its bytes arrive: read straight into a QByteArray, which
// handlers share without a copy, or handed to the route's receiver piece by piece.
struct TBodyValue
{
    QByteArray Bytes;
    TBodyAdmission *Admission = nullptr;
    std::shared_ptr<THorseBodyReceiver> Receiver;
};

struct TByteArrayBody
{
    using value_type = TBodyValue;

    class reader
    {
    public:
        template<bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields> &, value_type &pBody)
            : FBody(pBody)
        {
        }

        // Nothing is allocated from a declared length: memory comes as the budget admits
        // the bytes that arrive (put), so a lying length costs nothing.
        void init(const boost::optional<std::uint64_t> &pLength, boost::system::error_code &pError);

        template<class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence &pBuffers, boost::system::error_code &pError)
        {
            const std::size_t lSize = boost::beast::buffer_bytes(pBuffers);
            if (!Admit(lSize, pError))
                return 0;
            for (const auto lBuffer : boost::beast::buffers_range_ref(pBuffers))
                Put(static_cast<const char *>(lBuffer.data()), lBuffer.size());
            return lSize;
        }

        void finish(boost::system::error_code &pError);

    private:
        // Admits pSize more bytes and makes room for them; false (body_limit) when the
        // budget has no room.
        bool Admit(std::size_t pSize, boost::system::error_code &pError);
        void Put(const char *pData, std::size_t pSize);

        value_type &FBody;
        std::optional<std::uint64_t> FLength;
        std::uint64_t FReceived = 0;
        std::uint64_t FRoom = 0; // what the body has room for
    };
};

using TParser = boost::beast::http::request_parser<TByteArrayBody>;

} // namespace THorseSession
