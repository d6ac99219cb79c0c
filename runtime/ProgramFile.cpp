#include "ProgramFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#if defined(Q_OS_LINUX)
#include <filesystem>
#include <system_error>
#elif defined(Q_OS_WIN)
#include <string>
#include <windows.h>
#endif

namespace {

// What the system says the program's file is; empty where it says nothing.
QString SystemProgramFilePath()
{
#if defined(Q_OS_LINUX)
    std::error_code lError;
    const std::filesystem::path lPath = std::filesystem::read_symlink("/proc/self/exe", lError);
    if (lError)
        return QString();
    return QFile::decodeName(lPath.c_str());
#elif defined(Q_OS_WIN)
    // A long path may not fit MAX_PATH: the buffer grows until the name fits.
    std::wstring lBuffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD lSize
            = GetModuleFileNameW(nullptr, lBuffer.data(), static_cast<DWORD>(lBuffer.size()));
        if (lSize == 0)
            return QString();
        if (lSize < lBuffer.size())
            return QDir::fromNativeSeparators(
                QString::fromWCharArray(lBuffer.data(), static_cast<qsizetype>(lSize)));
        lBuffer.resize(lBuffer.size() * 2);
    }
#else
    return QString();
#endif
}

} // namespace

QString ProgramFilePath(const char *pArgv0)
{
    const QString lSystem = SystemProgramFilePath();
    if (!lSystem.isEmpty())
        return lSystem;
    if (pArgv0 == nullptr || *pArgv0 == '\0')
        return QString();
    const QString lArgument = QString::fromLocal8Bit(pArgv0);
    // A name without a folder was found on PATH by the shell that started the program.
    const QString lPath = lArgument.contains(u'/') || lArgument.contains(QDir::separator())
        ? lArgument
        : QStandardPaths::findExecutable(lArgument);
    if (lPath.isEmpty())
        return QString();
    return QFileInfo(lPath).absoluteFilePath();
}
