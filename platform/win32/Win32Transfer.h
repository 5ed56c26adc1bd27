#pragma once
// One overlapped interrupt transfer on a HID device file, with an auto-reset event of its own.
#include <cstdint>

#include "Win32Api.h"
#include "platform/HidFile.h"

namespace kve::platform {

class Win32Transfer : public Transfer {
public:
    // Starts a read (into buffer) or a write (from buffer) of length bytes. A transfer that did
    // not complete at once is returned as pending; it keeps the buffer in use until it has ended.
    static StartedTransfer StartRead(HANDLE file, void* buffer, uint32_t length);
    static StartedTransfer StartWrite(HANDLE file, const void* buffer, uint32_t length);

    ~Win32Transfer() override;
    Win32Transfer(const Win32Transfer&) = delete;
    Win32Transfer& operator=(const Win32Transfer&) = delete;

    TransferWait Wait(uint32_t timeoutMs) override;
    bool Complete() override;
    TransferPoll Poll() override;
    void Cancel() override;

private:
    Win32Transfer(HANDLE file, HANDLE event);
    static StartedTransfer Finish(std::unique_ptr<Win32Transfer> transfer, BOOL started);
    // The system marks a request in progress before it starts it, also one that then fails at once;
    // only a request that was left pending can still be running.
    bool Ended() const { return !pending || HasOverlappedIoCompleted(&overlapped); }

    HANDLE file;
    OVERLAPPED overlapped{};
    bool pending = false;
};

}  // namespace kve::platform
