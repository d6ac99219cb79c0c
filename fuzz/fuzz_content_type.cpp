// The Content-Type rules: the charset a text type gets on the way out, and the
// charset parameter a request's type loses on the way in.
#include "FuzzCheck.h"
#include "Wire.h"

#include <cstddef>
#include <cstdint>

#include <QStringList>

namespace {

bool HasCharset(const QString &pContentType)
{
    const QStringList lParts = pContentType.split(u';');
    for (qsizetype lIndex = 1; lIndex < lParts.size(); ++lIndex)
        if (lParts[lIndex].section(u'=', 0, 0).trimmed().compare(u"charset", Qt::CaseInsensitive)
            == 0)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t pSize)
{
    const QByteArray lInput(reinterpret_cast<const char *>(pData), qsizetype(pSize));

    // Out: the value as it was, or with exactly one of the two charsets added;
    // a value that has one already gains no other.
    const QByteArray lOut = TWire::WithCharset(lInput);
    FUZZ_CHECK(lOut == lInput || lOut == lInput + "; charset=us-ascii"
        || lOut == lInput + "; charset=ISO-8859-1");
    FUZZ_CHECK(TWire::WithCharset(lOut) == lOut);
    if (lOut != lInput) {
        FUZZ_CHECK(lInput.trimmed().toLower().startsWith("text/"));
    }

    // In: no charset parameter is left, and removing it twice changes nothing.
    for (const QString &lValue : { QString::fromLatin1(lInput), QString::fromUtf8(lInput) }) {
        const QString lIn = TWire::WithoutCharset(lValue);
        FUZZ_CHECK(!HasCharset(lIn));
        FUZZ_CHECK(TWire::WithoutCharset(lIn) == lIn);
        if (!lValue.contains(u';')) {
            FUZZ_CHECK(lIn == lValue);
        }
    }
    return 0;
}
