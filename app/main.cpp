// Start-up: the application, the main window, the message loop until it closes.
// Blocks still allocated at the end are reported by the sanitizer build
// (LeakSanitizer), so nothing here switches a report on.
#include "Main.h"

#include "Horse.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication lApp(argc, argv);
    TfrmMain lForm(THorse::Instance());
    lForm.show();

    // B64_SCREENSHOT=<file.png>: save a picture of the window once shown, then quit.
    const QString lShot = qEnvironmentVariable("B64_SCREENSHOT");
    if (!lShot.isEmpty())
        QTimer::singleShot(200, &lForm, [&] {
            const bool lSaved = lForm.grab().save(lShot, "PNG");
            lForm.close();
            QCoreApplication::exit(lSaved ? 0 : 1);
        });
    return lApp.exec();
}
