#pragma once

#include <array>
#include <string_view>

#include <QLatin1StringView>
#include <QStringView>

// The picture types the program knows by name, in one place: what a row's file is
// called when saved or dragged out, what a file served by name is sent as, and which
// content type goes with a detected picture.
struct TPictureType
{
    std::string_view Name; // as detection names it: "PNG", "JPEG"...
    std::string_view ContentType;
    // Blank entries are unused places.
    std::array<std::string_view, 2> OtherContentTypes; // that clients also send
    std::array<std::string_view, 2> Extensions; // the first is the one written
    // Whether a file served by name with one of these extensions is sent with
    // ContentType. Types added for saving only keep the generic type on the wire,
    // which clients may rely on.
    bool ServedByExtension;
};

inline constexpr TPictureType cPictureTypes[] = {
    { "PNG", "image/png", {}, { "png" }, true },
    { "JPEG", "image/jpeg", { "image/jpg", "image/pjpeg" }, { "jpg", "jpeg" }, true },
    { "GIF", "image/gif", {}, { "gif" }, true },
    { "BMP", "image/bmp", { "image/x-bmp", "image/x-ms-bmp" }, { "bmp" }, true },
    { "TIFF", "image/tiff", {}, { "tif", "tiff" }, true },
    { "WEBP", "image/webp", {}, { "webp" }, false },
    { "SVG", "image/svg+xml", {}, { "svg" }, false },
    { "ICO", "image/x-icon", { "image/vnd.microsoft.icon" }, { "ico" }, false },
};

// The type named pName, pContentType (lower case, without parameters) or served for
// the extension pExtension (lower case); null when none.
const TPictureType *PictureTypeNamed(QStringView pName);
const TPictureType *PictureTypeOfContentType(QStringView pContentType);
const TPictureType *PictureTypeServedFor(QStringView pExtension);

// One of the table's texts as Qt's view of Latin-1 text.
inline QLatin1StringView Latin1(std::string_view pText)
{
    return QLatin1StringView(pText.data(), static_cast<qsizetype>(pText.size()));
}
