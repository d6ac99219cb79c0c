#pragma once

// Answers the message boxes that the window's steps open, so that a widget test
// runs without anyone at the screen.
#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

// What a message box showed.
struct TBoxSeen
{
    int Count = 0;
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
};

// Answers every message box that opens while it lives with pButton, after
// running pWhileOpen (once, with the first box open).
class TBoxAnswer
{
public:
    explicit TBoxAnswer(QMessageBox::StandardButton pButton, std::function<void()> pWhileOpen = {})
    {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this, pButton, pWhileOpen] {
            auto *lBox = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (lBox == nullptr || !lBox->isVisible())
                return;
            ++Seen.Count;
            Seen.Title = lBox->windowTitle();
            Seen.Text = lBox->text();
            Seen.Icon = lBox->icon();
            Seen.Buttons = lBox->standardButtons();
            if (pWhileOpen && Seen.Count == 1)
                pWhileOpen();
            lBox->button(pButton)->click();
        });
        FTimer.start();
        ++FAnswering;
    }
    ~TBoxAnswer() { --FAnswering; }

    // Closes a box that no test expects, so that a fault fails instead of hanging.
    static void WatchForUnexpectedBoxes(QObject *pOwner)
    {
        auto *lWatch = new QTimer(pOwner);
        QObject::connect(lWatch, &QTimer::timeout, [] {
            auto *lBox = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (lBox == nullptr || FAnswering > 0)
                return;
            ADD_FAILURE() << "unexpected message box: " << lBox->text().toStdString();
            lBox->reject();
        });
        lWatch->start(500);
    }

    TBoxSeen Seen;

private:
    static inline int FAnswering = 0;
    QTimer FTimer;
};
