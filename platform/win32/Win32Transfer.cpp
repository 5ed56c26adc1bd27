#include "Win32Transfer.h"

#include <memory>

namespace kve::platform {

Win32Transfer::Win32Transfer(HANDLE file_, HANDLE event) : file(file_) { overlapped.hEvent = event; }

Win32Transfer::~Win32Transfer() {
    Cancel();
    CloseHandle(overlapped.hEvent);
}

StartedTransfer Win32Transfer::StartRead(HANDLE file, void* buffer, uint32_t length) {
    // A fresh auto-reset event per transfer, not signalled, unnamed.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return {};
    std::unique_ptr<Win32Transfer> transfer(new Win32Transfer(file, event));
    const BOOL done = ReadFile(file, buffer, length, nullptr, &transfer->overlapped);
    return Finish(std::move(transfer), done);
}

StartedTransfer Win32Transfer::StartWrite(HANDLE file, const void* buffer, uint32_t length) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return {};
    std::unique_ptr<Win32Transfer> transfer(new Win32Transfer(file, event));
    DWORD written = 0;
    const BOOL done = WriteFile(file, buffer, length, &written, &transfer->overlapped);
    return Finish(std::move(transfer), done);
}

StartedTransfer Win32Transfer::Finish(std::unique_ptr<Win32Transfer> transfer, BOOL done) {
    StartedTransfer started;
    if (done) {
        started.outcome = TransferStart::Completed;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        started.outcome = TransferStart::Pending;
        transfer->pending = true;
        started.pending = std::move(transfer);
    } else {
        started.outcome = TransferStart::Failed;
    }
    return started;
}

TransferWait Win32Transfer::Wait(uint32_t timeoutMs) {
    switch (WaitForSingleObject(overlapped.hEvent, timeoutMs)) {
        case WAIT_OBJECT_0: return TransferWait::Signalled;
        case WAIT_TIMEOUT: return TransferWait::TimedOut;
        default: return TransferWait::Failed;
    }
}

bool Win32Transfer::Complete() {
    DWORD transferred = 0;
    return GetOverlappedResult(file, &overlapped, &transferred, TRUE) != FALSE;
}

TransferPoll Win32Transfer::Poll() {
    DWORD transferred = 0;
    if (GetOverlappedResult(file, &overlapped, &transferred, FALSE)) return TransferPoll::Done;
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE || error == ERROR_IO_PENDING) return TransferPoll::Incomplete;
    return TransferPoll::Failed;
}

void Win32Transfer::Cancel() {
    if (Ended()) return;
    // CancelIo ends what this thread started on the file; a transfer handed to another thread is
    // reached by its OVERLAPPED.
    bool cancelled = CancelIo(file) != FALSE;
    if (!cancelled) cancelled = CancelIoEx(file, &overlapped) != FALSE;
    if (cancelled) {
        HANDLE objects[2] = {file, overlapped.hEvent};
        WaitForMultipleObjects(2, objects, FALSE, INFINITE);
    }
    // The file object can still be signalled by an earlier request: the buffer and the OVERLAPPED
    // are given up only once this request's own result is in.
    DWORD transferred = 0;
    GetOverlappedResult(file, &overlapped, &transferred, TRUE);
}

}  // namespace kve::platform
