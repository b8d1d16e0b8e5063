#include "command/transport/Thread.h"

Thread::Thread() = default;

// Stopping is the platform base's: its destructor stops and joins the worker.
Thread::~Thread() = default;
