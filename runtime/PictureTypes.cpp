/*
 * Searches the cPictureTypes table by name, content type or extension: each lookup hands its own
 * test to Find, which returns the first entry that passes, or nullptr.
 */
#include "PictureTypes.h"

#include <algorithm>

namespace {

// An empty value matches nothing, even where a place in the list is empty.
bool Holds(const std::array<std::string_view, 2> &pList, QStringView pValue)
{
    return !pValue.isEmpty()
        && std::any_of(pList.begin(), pList.end(),
            [&](std::string_view pEntry) { return Latin1(pEntry) == pValue; });
}

template<class TPredicate> const TPictureType *Find(TPredicate pMatches)
{
    // Iterates by reference because the address returned must outlive the loop.
    for (const TPictureType &lType : cPictureTypes)
        if (pMatches(lType))
            return &lType;
    return nullptr;
}

} // namespace

const TPictureType *PictureTypeNamed(QStringView pName)
{
    return Find([&](const TPictureType &pType) { return Latin1(pType.Name) == pName; });
}

const TPictureType *PictureTypeOfContentType(QStringView pContentType)
{
    return Find([&](const TPictureType &pType) {
        return Latin1(pType.ContentType) == pContentType
            || Holds(pType.OtherContentTypes, pContentType);
    });
}

const TPictureType *PictureTypeServedFor(QStringView pExtension)
{
    return Find([&](const TPictureType &pType) {
        return pType.ServedByExtension && Holds(pType.Extensions, pExtension);
    });
}
