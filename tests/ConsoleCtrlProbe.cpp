// Windows only: checks that Ctrl+C on a console stops the program started on it. Run
// inside a console (under Wine: wineconsole), as
//   console_ctrl_probe RESULT-FILE PORT COMMAND-LINE
// it starts COMMAND-LINE on its own console, waits until something accepts connections on
// 127.0.0.1:PORT, presses Ctrl+C on the console (itself ignoring it) and writes to
// RESULT-FILE how the program ended: "exit code N after M ms", or why it could not tell.
// Its own exit code is 0 when the program ended by itself with exit code 0.
#include <cstdio>
#include <string>
#include <winsock2.h> // and windows.h, after itself as it must be

namespace {

bool Accepts(unsigned short pPort)
{
    const SOCKET lSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in lAddress {};
    lAddress.sin_family = AF_INET;
    lAddress.sin_port = htons(pPort);
    lAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool lConnected
        = connect(lSocket, reinterpret_cast<const sockaddr *>(&lAddress), sizeof lAddress) == 0;
    closesocket(lSocket);
    return lConnected;
}

} // namespace

int wmain(int pArgc, wchar_t **pArgv)
{
    if (pArgc != 4)
        return 2;
    FILE *lResult = _wfopen(pArgv[1], L"w");
    if (lResult == nullptr)
        return 2;
    WSADATA lWsa;
    WSAStartup(MAKEWORD(2, 2), &lWsa);
    const auto lPort = static_cast<unsigned short>(_wtoi(pArgv[2]));
    std::wstring lCommand = pArgv[3];
    STARTUPINFOW lStartup {};
    lStartup.cb = sizeof lStartup;
    PROCESS_INFORMATION lProcess {};
    if (!CreateProcessW(nullptr, lCommand.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
            &lStartup, &lProcess)) {
        std::fprintf(lResult, "could not start the program: error %lu\n", GetLastError());
        return 1;
    }
    bool lServing = false;
    for (int lTry = 0; lTry < 600 && !lServing; ++lTry) {
        if (WaitForSingleObject(lProcess.hProcess, 100) == WAIT_OBJECT_0)
            break;
        lServing = Accepts(lPort);
    }
    if (!lServing) {
        std::fprintf(lResult, "the program never accepted connections on port %u\n", lPort);
        TerminateProcess(lProcess.hProcess, 1);
        return 1;
    }
    // Ctrl+C goes to every process of the console; this one lets it pass.
    SetConsoleCtrlHandler(nullptr, TRUE);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::fprintf(lResult, "could not press Ctrl+C: error %lu\n", GetLastError());
        TerminateProcess(lProcess.hProcess, 1);
        return 1;
    }
    const ULONGLONG lPressed = GetTickCount64();
    const bool lEnded = WaitForSingleObject(lProcess.hProcess, 10000) == WAIT_OBJECT_0;
    DWORD lCode = 0;
    GetExitCodeProcess(lProcess.hProcess, &lCode);
    if (!lEnded) {
        std::fprintf(lResult, "the program still ran 10 s after Ctrl+C\n");
        TerminateProcess(lProcess.hProcess, 1);
        return 1;
    }
    std::fprintf(lResult, "exit code %lu after %llu ms\n", lCode, GetTickCount64() - lPressed);
    std::fclose(lResult);
    return lCode == 0 ? 0 : 1;
}
