#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>

// One stored upload. Text columns hold Windows-1252 bytes, already cut to their
// width; BASE64 holds the bytes of the Base64 text (implicitly shared, never copied).
struct TRequestRow
{
    // The row's own identity: given when the row is stored, never given again by
    // the same table (not even after Close), so it tells apart rows whose columns
    // are all equal.
    uint64_t Serial = 0;
    int32_t ID = 0;
    QByteArray TYPE_BITMAP;
    QByteArray CONTENT_TYPE;
    QByteArray BASE64;
    QByteArray MENSAGEM;
};

// The in-memory request table: five columns (ID, TYPE_BITMAP, CONTENT_TYPE,
// BASE64, MENSAGEM), rows in ascending ID order with equal IDs in the order
// stored, one current row shared by every user. IDs live in [0, cIDLimit).
// Every error it raises reads "<name>: <message>". UI thread only.
//
// It is its own Qt item model (one row per table row, the five columns, the
// display labels as horizontal headers), so a view can show it directly.
class TMemTable : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int32_t cIDLimit = 99999;
    static constexpr int cTypeBitmapWidth = 50;
    static constexpr int cContentTypeWidth = 100;
    static constexpr int cMensagemWidth = 100;
    enum TColumn { colID, colTYPE_BITMAP, colCONTENT_TYPE, colBASE64, colMENSAGEM, colCount };

    // Fills the derived columns of a row about to be stored: MENSAGEM, as
    // Windows-1252 bytes (ToCp1252); the table cuts it to cMensagemWidth. Called
    // once per AppendRow, before anything changes; other fields it touches are
    // ignored, and an exception from it stores nothing.
    using TCalcFieldsEvent = std::function<void(TRequestRow &pRow)>;

    explicit TMemTable(const QString &pName, QObject *pParent = nullptr);
    ~TMemTable() override;

    QString Name() const;
    void SetOnCalcFields(TCalcFieldsEvent pEvent);

    // Opens the table empty, no current row. Fails on an open table with
    // "Cannot perform this operation on an open dataset".
    void CreateDataSet();
    // Discards every row and closes; does nothing on a closed table.
    void Close();
    bool Active() const;
    int RecordCount() const;
    // The bytes of the BASE64 texts of every stored row (0 when closed).
    qint64 Base64Bytes() const;

    // Stores a whole row at its place in the ID order (after equal IDs) and makes
    // it current; text columns are converted to Windows-1252 ("?" for a missing
    // character) and cut to their width. All or nothing. Fails on a closed table
    // ("Cannot perform this operation on a closed dataset") or for an ID outside
    // [0, cIDLimit).
    void AppendRow(
        int32_t pID, const QString &pTypeBitmap, const QString &pContentType, QByteArray pBase64);

    // The first row (in table order) with that ID becomes current: true. None:
    // false, the current row stays. Fails on a closed table.
    bool FindKey(int32_t pID);

    // Removes the current row; the next row (else the previous) becomes current.
    // Does nothing without a current row.
    void Delete();

    // Index of the current row in table order, -1 for none. CurrentChanged is
    // emitted whenever the current row changes: always after AppendRow and Delete,
    // after FindKey, SetRecNo and Close when the index moves.
    int RecNo() const;
    // Moves the current row (-1 clears it); out-of-range indices are ignored.
    void SetRecNo(int pRecNo);

    // Reads of the current row: 0 / empty without one.
    int32_t FieldID() const;
    QString FieldTYPE_BITMAP() const;
    QString FieldCONTENT_TYPE() const;
    QByteArray FieldBASE64() const;
    QString FieldMENSAGEM() const;

    // The row at pIndex in table order (fails outside [0, RecordCount())). The
    // reference holds until the next change of the table.
    const TRequestRow &Row(int pIndex) const;

    // Index in table order of the row stored under pID with serial number pSerial,
    // -1 when no stored row is that one (it was deleted, or the table closed).
    // Logarithmic in the rows, plus the rows that share pID.
    int IndexOf(int32_t pID, uint64_t pSerial) const;

    // IDs in [0, cIDLimit) that no stored row holds, and the pIndex-th of them in
    // ascending order (0 <= pIndex < FreeIDCount()). Both logarithmic.
    int32_t FreeIDCount() const;
    int32_t FreeID(int32_t pIndex) const;

    // QAbstractTableModel. Display role: ID as int, texts decoded from
    // Windows-1252, BASE64 as its byte count (never the text itself).
    int rowCount(const QModelIndex &pParent = QModelIndex()) const override;
    int columnCount(const QModelIndex &pParent = QModelIndex()) const override;
    QVariant data(const QModelIndex &pIndex, int pRole = Qt::DisplayRole) const override;
    QVariant headerData(
        int pSection, Qt::Orientation pOrientation, int pRole = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &pIndex) const override;

signals:
    // The current row moved (also to -1).
    void CurrentChanged(int pRecNo);

private:
    struct TData;
    std::unique_ptr<TData> FData;
};
