#pragma once

#include <QByteArray>
#include <QIODevice>

// The bytes of a Base64 text as a read-only stream of known size, decoded as
// they are read: a reader holds only what it asks for, never a decoded copy of
// the whole. The text is shared, not copied.
//
// Made only for text as TBase64::Encode writes it (IsPlain): whole groups of four
// characters of the alphabet, "=" only as the padding of the last group. A text
// found otherwise while reading fails that read (-1), so nothing wrong is returned.
class TBase64DecodeStream : public QIODevice
{
public:
    explicit TBase64DecodeStream(QByteArray pText, QObject *pParent = nullptr);

    // Whether pText has the length and the final padding of Encode's output, which
    // fix the decoded size without reading the whole text.
    static bool IsPlain(const QByteArray &pText);
    // The decoded size of a plain text.
    static qint64 DecodedSize(const QByteArray &pText);

    bool isSequential() const override { return false; }
    qint64 size() const override { return FSize; }

protected:
    qint64 readData(char *pData, qint64 pMaxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // Decodes pGroups groups of four characters from group pFirst into pDest,
    // which has room for 3 * pGroups + 3 bytes; false when the text is not plain there.
    bool DecodeGroups(qint64 pFirst, qint64 pGroups, char *pDest, qint64 pExpected) const;

    QByteArray FText;
    qint64 FSize = 0;
};
