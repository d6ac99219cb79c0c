/*
 * Shows an exception's message in a modal box whose title comes from the program file's name.
 */
#include "ErrorBox.h"

#include "Exception.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

QString ApplicationTitle(const QString &pFileName)
{
    // Without a "." indexOf gives -1, and left(-1) keeps the whole name.
    QString lTitle = pFileName.left(pFileName.indexOf(u'.'));
    if (lTitle.size() > 1)
        lTitle = lTitle.left(1) + lTitle.mid(1).toLower();
    return lTitle;
}

QString ApplicationTitle()
{
    return ApplicationTitle(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

void ShowErrorBox(const std::exception &pError)
{
    QMessageBox lBox(QMessageBox::Critical, ApplicationTitle(),
        ErrorBoxText(ExceptionMessage(pError)), QMessageBox::Ok, QApplication::activeWindow());
    // Keeps characters such as "<" from being read as markup.
    lBox.setTextFormat(Qt::PlainText);
    lBox.exec();
}
