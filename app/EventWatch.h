#pragma once

#include <functional>
#include <utility>

#include <QEvent>
#include <QObject>

// Calls its callback with every event of one type that the watched object gets, where
// Qt tells of that event by no signal (a window's exposure, a double-click on a view's
// own corner button). The event goes on to the object as before.
class TEventWatch : public QObject
{
public:
    TEventWatch(QObject *pWatched, QEvent::Type pType, std::function<void(QEvent *)> pOnEvent)
        : FType(pType)
        , FOnEvent(std::move(pOnEvent))
    {
        pWatched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override
    {
        if (pEvent->type() == FType)
            FOnEvent(pEvent);
        return QObject::eventFilter(pWatched, pEvent);
    }

private:
    QEvent::Type FType;
    std::function<void(QEvent *)> FOnEvent;
};
