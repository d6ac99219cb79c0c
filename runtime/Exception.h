#pragma once

#include <stdexcept>

#include <QString>

// The one exception type of our own code. The message is kept as UTF-8 so that
// what() stays usable by any std::exception catcher, and Message() gives it back
// as the text shown to the operator or written into an error page.
class TException : public std::runtime_error
{
public:
    explicit TException(const QString &pMessage)
        : std::runtime_error(pMessage.toStdString())
    {
    }

    QString Message() const { return QString::fromUtf8(what()); }
};

// The text of any exception, for error pages and error boxes.
inline QString ExceptionMessage(const std::exception &pError)
{
    return QString::fromUtf8(pError.what());
}
