// Lock rules the compiler checks: clang's thread-safety attributes, under short names. Clang
// builds compile with -Wthread-safety (an error with ZK_WERROR); on GCC and MinGW the macros
// expand to nothing.
//
//   CAPABILITY("mutex")   on a lock class         GUARDED_BY(mu)   on a field mu guards
//   SCOPED_CAPABILITY     on a guard class        PT_GUARDED_BY(mu) on a pointer whose target mu
//   guards REQUIRES(mu)          the caller holds mu     EXCLUDES(mu)     the caller does not hold
//   mu ACQUIRE / RELEASE / TRY_ACQUIRE               on the lock and unlock functions
//   NO_THREAD_SAFETY_ANALYSIS                     on a function the analysis cannot follow (say
//   why)
#ifndef ZK_PLATFORM_THREAD_ANNOTATIONS_H_
#define ZK_PLATFORM_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define ZK_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define ZK_THREAD_ANNOTATION_(x)
#endif

#define CAPABILITY(x) ZK_THREAD_ANNOTATION_(capability(x))
#define SCOPED_CAPABILITY ZK_THREAD_ANNOTATION_(scoped_lockable)
#define GUARDED_BY(x) ZK_THREAD_ANNOTATION_(guarded_by(x))
#define PT_GUARDED_BY(x) ZK_THREAD_ANNOTATION_(pt_guarded_by(x))
#define REQUIRES(...) ZK_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZK_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZK_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZK_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZK_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZK_THREAD_ANNOTATION_(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZK_THREAD_ANNOTATION_(no_thread_safety_analysis)

#endif  // ZK_PLATFORM_THREAD_ANNOTATIONS_H_
