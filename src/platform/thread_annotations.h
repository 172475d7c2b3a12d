// Annotations for Clang's thread-safety analysis (-Wthread-safety): which lock guards a member,
// which lock a function needs or takes. Other compilers see nothing. The analysis runs in the
// clang phase of the test command; a guarded member touched without its lock fails that build.
#pragma once

#if defined(__clang__)
#define QUORIX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUORIX_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define QUORIX_CAPABILITY(name) QUORIX_THREAD_ANNOTATION(capability(name))
// A type that holds a lock for its lifetime (std::lock_guard, std::unique_lock).
#define QUORIX_SCOPED_CAPABILITY QUORIX_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with `lock` held.
#define QUORIX_GUARDED_BY(lock) QUORIX_THREAD_ANNOTATION(guarded_by(lock))
// A pointer member whose pointee is read or written only with `lock` held.
#define QUORIX_PT_GUARDED_BY(lock) QUORIX_THREAD_ANNOTATION(pt_guarded_by(lock))
// `lock` is always taken before these others when both are held.
#define QUORIX_ACQUIRED_BEFORE(...) QUORIX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// The caller holds these locks (and still holds them afterwards).
#define QUORIX_REQUIRES(...) QUORIX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller must not hold these locks (the function takes them).
#define QUORIX_EXCLUDES(...) QUORIX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes or gives back the lock (the object itself when no argument is given).
#define QUORIX_ACQUIRE(...) QUORIX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QUORIX_RELEASE(...) QUORIX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The analysis cannot follow this function (a hand-over the types do not show); say why.
#define QUORIX_NO_THREAD_SAFETY_ANALYSIS QUORIX_THREAD_ANNOTATION(no_thread_safety_analysis)
