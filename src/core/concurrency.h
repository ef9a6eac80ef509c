// The thread toolkit in one include; each piece also has a header of its own.
#pragma once

#include "core/blocking_pool.h"   // BlockingPool, spawn_blocking: blocking work off the waiting tasks
#include "core/clock.h"           // Clock, SystemClock, ManualClock, WaitStatus
#include "core/notify.h"          // Notify: a wake-up with one stored permit
#include "core/oneshot.h"         // Oneshot<T>: one value, timed receive, dropped sender seen
#include "core/poisonable_mutex.h"  // PoisonableMutex<T>: a lock broken by a failing holder
#include "core/queue.h"           // Queue<T>: unbounded many-to-one channel
#include "core/semaphore.h"       // Semaphore: counting limit with RAII permits
#include "core/task.h"            // Task: a named thread, stopped and joined on destruction
#include "core/task_set.h"        // TaskSet<T>: results in completion order
#include "core/watch.h"           // Watch<T>: a value with change notification
