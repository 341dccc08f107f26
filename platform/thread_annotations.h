// Lock rules the compiler checks: clang's thread-safety attributes, under short names. Clang
// builds compile with -Wthread-safety (an error with ZK_WERROR); on GCC and MinGW the macros
// expand to nothing.
//
// - CAPABILITY("mutex") on a lock class, SCOPED_CAPABILITY on a guard class;
// - GUARDED_BY(mu) on a field that mu guards, PT_GUARDED_BY(mu) on a pointer whose target it
//   guards;
// - REQUIRES(mu) on a function whose caller holds mu, EXCLUDES(mu) on one whose caller must not;
// - ACQUIRE, RELEASE, TRY_ACQUIRE on the lock and unlock functions of a lock or guard;
// - ASSERT_CAPABILITY(mu) on a function after which mu counts as held (a lock held by another
//   object, which the analysis cannot follow);
// - NO_THREAD_SAFETY_ANALYSIS on a function the analysis cannot follow; say why beside it.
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
#define ASSERT_CAPABILITY(x) ZK_THREAD_ANNOTATION_(assert_capability(x))
#define RETURN_CAPABILITY(x) ZK_THREAD_ANNOTATION_(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZK_THREAD_ANNOTATION_(no_thread_safety_analysis)

#endif  // ZK_PLATFORM_THREAD_ANNOTATIONS_H_
