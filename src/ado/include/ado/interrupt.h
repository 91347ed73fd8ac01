// Interrupting the database work of the process: what the user's Ctrl-C or
// a termination signal asks of every open connection.
//
// An interrupt is one process-wide state. Once it is requested, every
// statement (Execute, Query) that is running stops and every one that
// begins fails, each with the one interrupted error below; a commit that has
// not begun fails the same way, so the caller's error path rolls back. A
// commit that has begun is never cut short: it completes (or fails on its
// own), so the outcome the caller sees is what the databases hold.
// Rollbacks and closes run as usual, so the error paths can clean up.
#pragma once

#include <cstdint>

#include "automation/error.h"
#include "automation/export.h"

namespace ado TQ_API {

// The error of every operation stopped by an interrupt: ADO's number for an
// operation the user cancelled, and the description the user reads.
inline constexpr std::int32_t kErrInterrupted = automation::kErrAdoCancelled;
inline constexpr char kInterruptedDescription[] = "The run was interrupted by the user.";

// Marks the process's database work as interrupted. Async-signal-safe (one
// lock-free atomic store), so a signal handler may call it. Providers whose
// statements poll InterruptRequested() stop at their next poll.
void RequestInterrupt() noexcept;

// RequestInterrupt, then asks the provider of every open connection to stop
// the statement it is running now (ProviderSession::Cancel), for providers
// that cannot poll. Thread-safe; not for a signal handler (it takes a lock).
void InterruptRunningStatements();

bool InterruptRequested() noexcept;

// Lets statements run again (a test; a program that starts another run).
void ClearInterrupt() noexcept;

// Raises the interrupted error (kErrInterrupted, kInterruptedDescription).
[[noreturn]] void RaiseInterrupted();

}  // namespace ado
