#include "PictureTypes.h"

#include <algorithm>

namespace {

bool Holds(const std::array<std::string_view, 2> &pList, std::string_view pValue)
{
    return !pValue.empty() && std::find(pList.begin(), pList.end(), pValue) != pList.end();
}

template<class TPredicate> const TPictureType *Find(TPredicate pMatches)
{
    for (const TPictureType &lType : cPictureTypes)
        if (pMatches(lType))
            return &lType;
    return nullptr;
}

} // namespace

const TPictureType *PictureTypeNamed(std::string_view pName)
{
    return Find([&](const TPictureType &pType) { return pType.Name == pName; });
}

const TPictureType *PictureTypeOfContentType(std::string_view pContentType)
{
    return Find([&](const TPictureType &pType) {
        return pType.ContentType == pContentType || Holds(pType.OtherContentTypes, pContentType);
    });
}

const TPictureType *PictureTypeServedFor(std::string_view pExtension)
{
    return Find([&](const TPictureType &pType) {
        return pType.ServedByExtension && Holds(pType.Extensions, pExtension);
    });
}
