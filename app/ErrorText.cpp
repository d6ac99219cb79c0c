/*
 * Ends an error message with a full stop where needed.
 */
#include "ErrorText.h"

QString ErrorBoxText(const QString &pMessage)
{
    if (!pMessage.isEmpty() && pMessage.back().unicode() > u'.')
        return pMessage + u'.';
    return pMessage;
}
