// A shared library with thread-local data: the check of the board libraries
// must find its thread-local storage segment.
namespace {
thread_local int tCalls = 0;
}

extern "C" __attribute__((visibility("default"))) int zq_tls_probe_calls() { return ++tCalls; }
