#pragma once

#include <stdexcept>

#include <QString>

// The one exception type of our own code. The message is kept whole as text
// for Message(), and as UTF-8 so that what() stays usable by any
// std::exception catcher (what() ends at the first NUL character, which a
// message quoting a client's input may hold; Message() does not).
class TException : public std::runtime_error
{
public:
    explicit TException(const QString &pMessage)
        : std::runtime_error(pMessage.toStdString())
        , FMessage(pMessage)
    {
    }

    const QString &Message() const { return FMessage; }

private:
    QString FMessage;
};

// The text of any exception, for error pages and error boxes.
inline QString ExceptionMessage(const std::exception &pError)
{
    if (const auto *lOwn = dynamic_cast<const TException *>(&pError))
        return lOwn->Message();
    return QString::fromUtf8(pError.what());
}
