// The thread's last system failure, kept by whichever backend the library is built with.
#include "platform/common/SystemFailureRecord.h"

namespace kve::platform {

namespace {

// A thread's record is destroyed with the thread's other objects, and on the main thread that is
// before the process's static objects: the library's objects released at exit may still call the
// backend then. Once the record is gone nothing is recorded and nothing is found; the flag has no
// destructor, so it can be read until the thread ends.
thread_local bool t_recordGone = false;

struct Record {
    SystemFailure failure;
    ~Record() { t_recordGone = true; }
};
thread_local Record t_record;

}  // namespace

void RecordSystemFailure(std::string call, int error, std::string text) {
    if (t_recordGone) return;
    t_record.failure.call = std::move(call);
    t_record.failure.error = error;
    t_record.failure.text = std::move(text);
}

SystemFailure LastSystemFailure() { return t_recordGone ? SystemFailure{} : t_record.failure; }

}  // namespace kve::platform
