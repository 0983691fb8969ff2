#pragma once
// Clang's thread-safety attributes, so that the compiler checks which lock
// guards which state: a read or write of a GUARDED_BY member, or a call of a
// REQUIRES function, without the lock held fails the clang build
// (-Wthread-safety). g++ has no such analysis; there they expand to nothing.
#if defined(__clang__)
#define GRIPPERD_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define GRIPPERD_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(x) GRIPPERD_THREAD_ANNOTATION(capability(x))
// A type that holds a lock for its own lifetime (a scoped guard).
#define SCOPED_CAPABILITY GRIPPERD_THREAD_ANNOTATION(scoped_lockable)
// A member only read or written while the given lock is held.
#define GUARDED_BY(x) GRIPPERD_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target is only read or written while the given lock is held.
#define PT_GUARDED_BY(x) GRIPPERD_THREAD_ANNOTATION(pt_guarded_by(x))
// A function that its callers must call with the lock held.
#define REQUIRES(...) GRIPPERD_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the lock and returns with it held.
#define ACQUIRE(...) GRIPPERD_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that lets go of a held lock.
#define RELEASE(...) GRIPPERD_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that holds the lock on return exactly when it returns the given value.
#define TRY_ACQUIRE(...) GRIPPERD_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function that must not be called with the lock held (it takes the lock itself).
#define EXCLUDES(...) GRIPPERD_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that returns a reference to the given lock.
#define RETURN_CAPABILITY(x) GRIPPERD_THREAD_ANNOTATION(lock_returned(x))
// Turns the analysis off for one function; each use says why it cannot follow.
#define NO_THREAD_SAFETY_ANALYSIS GRIPPERD_THREAD_ANNOTATION(no_thread_safety_analysis)
