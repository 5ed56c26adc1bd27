#pragma once
// What a backend provides: everything the core calls below the seam, in one place. A backend is a
// set of definitions of the functions below (17) and of implementations of the interfaces they hand
// out (7); the core reaches them through the linker, never at run time. The headers included here
// declare each one; this file says what the core counts on.
//
// The null backend (platform/null/) defines all of them and supports nothing: a new system's
// backend starts from a copy of it that links. kve_device_library() (cmake/KVEDeviceLibrary.cmake)
// links the core with a backend, and a shared build fails to link when a definition is missing.
//
// Rules for every operation:
//   - Threads: any library thread and any host thread may call, at the same time, unless the entry
//     says otherwise. The core may hold one of its own locks during a call (named below where it
//     does); a backend never calls back into the core except through a MessageSink, on the loop's
//     own thread, with no lock of the backend held that another seam call could need.
//   - Failure: a call that fails because the system refused something records why for the calling
//     thread before it returns (RecordSystemFailure, platform/common/SystemFailureRecord.h); the
//     core reads it with LastSystemFailure() right after the call. Where the system is not there
//     at all, the failure names what is not supported.
//   - Blocking: only the calls marked "blocks" may wait; everything else returns promptly.
//
// Time (Clock.h, ClockWait.h)
//   TickCount()                 milliseconds, wrapping 32-bit; the one clock of the library.
//   Sleep(ms)                   blocks the caller for ms.
//   CreateClockWait()           never null; one waiter thread per object. WaitUntil/Wait block until
//                               the deadline or a Wake() from any thread; a wake is never lost.
// Threads and process (Thread.h)
//   StartThread(thread, body)   false, thread untouched, when no thread could be made. Called with
//                               the HID layer's start lock, the sequencer's thread lock or the
//                               engine listener's lock held.
//   OtherThreadsEnded()         true only while the process ends after the system stopped the
//                               other threads; called from static destructors.
// Failure record (Failure.h)
//   LastSystemFailure()         this thread's last recorded failure (platform/common/SystemFailure.cpp
//                               serves every backend).
// Standard output (StandardOutput.h)
//   StandardOutputDiscarded()   cheap enough to ask before every diagnostic; called before the
//                               diagnostics lock is taken.
//   WriteStandardOutput(b, n)   one diagnostic message, handed to the system before it returns,
//                               after what the C library's stream holds; called under the
//                               diagnostics lock. May block while the reader is slow.
// Firmware image files (ImageFile.h)
//   ReadImageFile(path, max, b) the whole of a regular file of at most max bytes; anything else
//                               (missing, a directory, a FIFO, a device node) refused at once,
//                               never opened in a way that blocks. Called inside the firmware
//                               frame's lock.
// HID interfaces (Enumeration.h, HidFile.h)
//   EnumerateHidPaths()         every present interface, the system's order. May block briefly.
//   EnumerateHidInterfaces(vid) the maker's candidates, described where the system can say without
//                               opening. Called under the HID layer's start lock (first listing).
//   CanonicalizePath(path)      the form paths are compared in; pure.
//   OpenHidPath(path)           null, failure recorded, when the interface cannot be opened. Called
//                               under the start lock (first listing) or on the message thread.
//   HidFile                     attributes, caps and product string answer at once; feature and
//                               input-report requests block for the device's answer; StartRead /
//                               StartWrite never block: Completed, Failed or Pending with a
//                               Transfer. Destroying the file cancels what still runs on it.
//   Transfer                    Wait blocks up to its limit, Complete blocks until the end, Poll
//                               never blocks, Cancel returns once the request has ended; the
//                               buffer stays in use until then. One thread uses a transfer at a
//                               time.
// The message thread (MessageLoop.h)
//   CreateMessageLoop()         never null; called under the HID layer's start lock.
//   MessageLoop                 Attach, Open, WatchDevices (each can fail; the core undoes the
//                               earlier ones in reverse), Run (blocks, delivers to the sink) and
//                               the undo steps run on the message thread only. Quit and
//                               RegisterRawInput come from any thread; Quit before Run is kept.
//                               RegisterRawInput is called under the HID layer's registration
//                               lock. Device changes and raw input reach the sink on the loop's
//                               thread, in the seam's own terms (DeviceChange::Kind, RawInput).
// The engine driver and its events (EngineDriver.h, Event.h)
//   OpenEngineDriver()          null when the driver is not there; called under the engine
//                               client's lock, around each request.
//   EngineDriverDevice::Control one synchronous request; blocks for the driver's answer.
//   CreateAutoResetEvent()      null when no event can be made; called under the engine
//                               listener's lock. Event::Wait blocks up to its limit; Set from any
//                               thread.
// Modules (Module.h)
//   LoadModule(baseName)        null when it cannot be loaded; called under the mouse library's
//                               lock. Module::Symbol is a lookup that never blocks.
#include "platform/Clock.h"
#include "platform/ClockWait.h"
#include "platform/EngineDriver.h"
#include "platform/Enumeration.h"
#include "platform/Event.h"
#include "platform/Failure.h"
#include "platform/HidFile.h"
#include "platform/ImageFile.h"
#include "platform/MessageLoop.h"
#include "platform/Module.h"
#include "platform/StandardOutput.h"
#include "platform/Thread.h"
