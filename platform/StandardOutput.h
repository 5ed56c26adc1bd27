#pragma once
// Whether anyone can read the process's standard output. The library writes its diagnostics there;
// when it is the null device or closed, formatting and writing them is wasted work.
namespace kve::platform {

// True when standard output is the null device or is closed. The system is asked at most once a
// millisecond and the answer kept in between, so asking for every message costs no system call;
// a host that points standard output elsewhere later (dup2 onto descriptor 1, a new NUL or console
// handle) is noticed at the next question after that millisecond.
bool StandardOutputDiscarded();

}  // namespace kve::platform
