/*
 * Reserves memory for a request body as its bytes arrive, then stores them or hands them to a
 * receiver. The reader's Admit must come before Put: it asks TBodyAdmission to cover the running
 * total, then makes room for what was granted. A refusal becomes body_limit, with the cost asked
 * for kept in FRefused.
 */
#include "BodyAdmission.h"

#include <algorithm>

namespace THorseSession {

namespace http = boost::beast::http;

bool TBodyAdmission::CouldFit(std::uint64_t pLength)
{
    const std::uint64_t lCost = Cost(pLength);
    if (!FReservation.Budget() || FReservation.Budget()->CouldFit(lCost))
        return true;
    FRefused = lCost;
    return false;
}

bool TBodyAdmission::Admit(std::uint64_t pSize, std::optional<std::uint64_t> pEnd)
{
    if (pSize <= FAdmitted)
        return true;
    std::uint64_t lStep = std::max(pSize, FAdmitted + FAdmitted / 2);
    // With 1000 bytes admitted and 1100 needed, the step is 1500, or 1200 when pEnd is 1200. The
    // inner max keeps it from falling below pSize.
    if (pEnd)
        lStep = std::min(lStep, std::max(*pEnd, pSize));
    if (lStep > pSize && FReservation.GrowTo(Cost(lStep))) {
        FAdmitted = lStep;
        return true;
    }
    const std::uint64_t lCost = Cost(pSize);
    if (!FReservation.GrowTo(lCost)) {
        FRefused = lCost;
        return false;
    }
    FAdmitted = pSize;
    return true;
}

void TBodyAdmission::Release()
{
    FReservation.ShrinkTo(0);
    // Zeroed with the reservation, or a later Admit could return early with nothing reserved.
    FAdmitted = 0;
}

void TByteArrayBody::reader::init(
    const boost::optional<std::uint64_t> &pLength, boost::system::error_code &pError)
{
    pError = {};
    if (pLength)
        FLength = *pLength;
}

bool TByteArrayBody::reader::Admit(std::size_t pSize, boost::system::error_code &pError)
{
    pError = {};
    const std::uint64_t lNeeded = FReceived + pSize;
    // Without a receiver the total must fit QByteArray's signed size; testing that first means an
    // oversized total reserves nothing.
    if ((!FBody.Receiver
            && lNeeded > static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max()))
        || (FBody.Admission && !FBody.Admission->Admit(lNeeded, FLength))) {
        pError = http::error::body_limit;
        return false;
    }
    // Room for what the budget admitted, allocated exactly, in its steps.
    if (FBody.Admission && FBody.Admission->Admitted() > FRoom) {
        FRoom = FBody.Admission->Admitted();
        if (FBody.Receiver)
            FBody.Receiver->Reserve(FRoom);
        else
            FBody.Bytes.reserve(static_cast<qsizetype>(FRoom));
    }
    FReceived = lNeeded;
    return true;
}

void TByteArrayBody::reader::Put(const char *pData, std::size_t pSize)
{
    if (FBody.Receiver)
        FBody.Receiver->Put(pData, pSize);
    else
        FBody.Bytes.append(pData, static_cast<qsizetype>(pSize));
}

void TByteArrayBody::reader::finish(boost::system::error_code &pError)
{
    pError = {};
    if (FBody.Receiver)
        FBody.Receiver->Finish();
}

} // namespace THorseSession
