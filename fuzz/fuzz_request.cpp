// One client's bytes as they arrive on a connection: request lines, headers and
// body framing, through the connection code (the same as for a socket), route
// dispatch and handlers like the program's own, answered into a buffer. What
// comes back must be well-formed HTTP/1.1 answers, one after the other, and
// nothing after an answer that closes the connection, and nothing held of the memory
// budget once the connection has ended. Each input is served twice:
// as the server does by default, and allowing one web origin (CORS headers, preflights).
#include "Base64.h"
#include "ConnectionBytes.h"
#include "Cors.h"
#include "FuzzCheck.h"
#include "Horse.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <QBuffer>

namespace {

// The uploads of the current input, as the table would hold them.
std::map<int32_t, std::pair<QByteArray, QString>> gStored;

void Find(THorseRequest &pReq, THorseResponse &pRes, bool pBitmap)
{
    const int32_t lID = pReq.Params().Field(QStringLiteral("id")).AsInteger();
    const auto lFound = gStored.find(lID);
    if (lFound == gStored.end()) {
        pRes.Send(QStringLiteral("Código [%1] não localizado.").arg(lID)).Status(404);
        return;
    }
    if (!pBitmap) {
        pRes.Send(lFound->second.first);
        return;
    }
    auto lStream = std::make_unique<QBuffer>();
    lStream->setData(TBase64::Decode(lFound->second.first));
    lStream->open(QIODevice::ReadOnly);
    pRes.SendFile(std::move(lStream), QString(), lFound->second.second);
}

const THorse &Routes()
{
    static THorse *const lHorse = [] {
        auto *lNew = new THorse;
        lNew->Get(QStringLiteral("ping"),
            [](THorseRequest &, THorseResponse &pRes) { pRes.Send(QStringLiteral("pong")); });
        lNew->Get(QStringLiteral("base64/:id"),
            [](THorseRequest &pReq, THorseResponse &pRes) { Find(pReq, pRes, false); });
        lNew->Get(QStringLiteral("bitmap/:id"),
            [](THorseRequest &pReq, THorseResponse &pRes) { Find(pReq, pRes, true); });
        lNew->Post(QStringLiteral("bitmap/"), [](THorseRequest &pReq, THorseResponse &pRes) {
            const QByteArray &lBody = pReq.RawWebRequest().RawContent();
            if (lBody.isEmpty())
                throw TException(QStringLiteral("Nothing to store: the request has no body."));
            const auto lID = static_cast<int32_t>(gStored.size() * 7 % 99999);
            gStored[lID] = { TBase64::Encode(lBody), pReq.RawWebRequest().ContentType() };
            pRes.Send(QString::number(lID)).Status(201);
        });
        return lNew;
    }();
    return *lHorse;
}

bool IsDigit(char pChar)
{
    return pChar >= '0' && pChar <= '9';
}

// The value of a header in pHead (names compared without case); false when absent.
bool HeaderValue(std::string_view pHead, std::string_view pName, std::string_view &pValue)
{
    std::size_t lPos = pHead.find("\r\n");
    while (lPos != std::string_view::npos && lPos + 2 < pHead.size()) {
        const std::size_t lStart = lPos + 2;
        lPos = pHead.find("\r\n", lStart);
        const std::string_view lLine = pHead.substr(lStart, lPos - lStart);
        const std::size_t lColon = lLine.find(':');
        if (lColon != pName.size())
            continue;
        bool lSame = true;
        for (std::size_t lIndex = 0; lIndex < lColon; ++lIndex)
            lSame = lSame
                && std::tolower(static_cast<unsigned char>(lLine[lIndex]))
                    == std::tolower(static_cast<unsigned char>(pName[lIndex]));
        if (lSame) {
            pValue = lLine.substr(lColon + 1);
            while (!pValue.empty() && pValue.front() == ' ')
                pValue.remove_prefix(1);
            return true;
        }
    }
    return false;
}

// Walks the answers: status line, headers, a body of Content-Length bytes (or
// none, as a HEAD answer and a 204 have), and no answer after one that closes.
void CheckAnswers(std::string_view pOutput)
{
    while (!pOutput.empty()) {
        FUZZ_CHECK(pOutput.size() >= 17 && pOutput.substr(0, 9) == "HTTP/1.1 ");
        FUZZ_CHECK(IsDigit(pOutput[9]) && IsDigit(pOutput[10]) && IsDigit(pOutput[11]));
        FUZZ_CHECK(pOutput[12] == ' ');
        const std::size_t lHeadEnd = pOutput.find("\r\n\r\n");
        FUZZ_CHECK(lHeadEnd != std::string_view::npos);
        const std::string_view lHead = pOutput.substr(0, lHeadEnd + 2);
        pOutput.remove_prefix(lHeadEnd + 4);
        if (lHead.substr(9, 3) == "100")
            continue;

        std::string_view lLength;
        const bool lHasLength = HeaderValue(lHead, "Content-Length", lLength);
        FUZZ_CHECK(lHasLength != (lHead.substr(9, 3) == "204"));
        if (!lHasLength)
            lLength = "0";
        FUZZ_CHECK(!lLength.empty() && lLength.size() <= 18);
        std::size_t lSize = 0;
        for (const char lChar : lLength) {
            FUZZ_CHECK(IsDigit(lChar));
            lSize = lSize * 10 + std::size_t(lChar - '0');
        }
        std::string_view lConnection;
        FUZZ_CHECK(HeaderValue(lHead, "Connection", lConnection));
        FUZZ_CHECK(lConnection == "keep-alive" || lConnection == "close");
        std::string_view lType;
        if (lSize > 0) {
            FUZZ_CHECK(HeaderValue(lHead, "Content-Type", lType));
        }

        // A HEAD answer carries no body: then the next answer (or the end) follows
        // the head at once.
        const bool lBodyFollows = pOutput.size() >= lSize
            && (pOutput.size() == lSize || pOutput.substr(lSize, 9) == "HTTP/1.1 ");
        const bool lNoBody = pOutput.empty() || pOutput.substr(0, 9) == "HTTP/1.1 ";
        FUZZ_CHECK(lBodyFollows || lNoBody);
        if (lBodyFollows)
            pOutput.remove_prefix(lSize);
        if (lConnection == "close") {
            FUZZ_CHECK(pOutput.empty());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t pSize)
{
    const std::string_view lInput(reinterpret_cast<const char *>(pData), pSize);
    static const TCorsPolicy lNobody;
    static const TCorsPolicy lOneOrigin(QStringList { QStringLiteral("http://app.test") });
    // A small budget keeps a declared length of terabytes from being taken at its word.
    static TMemoryBudget lBudget(1 << 16);
    for (const TCorsPolicy *lCors : { &lNobody, &lOneOrigin }) {
        gStored.clear();
        const std::string lOutput
            = ServeConnectionBytes(Routes().Routes(), lInput, &lBudget, *lCors);
        // FUZZ_SHOW=1 prints the answers (when looking at one input).
        static const bool lShow = qEnvironmentVariableIsSet("FUZZ_SHOW");
        if (lShow)
            std::fwrite(lOutput.data(), 1, lOutput.size(), stderr);
        CheckAnswers(lOutput);
        // Whatever the connection ended on, its requests gave back all they held.
        FUZZ_CHECK(lBudget.Held() == 0);
    }
    return 0;
}
