// Linked into every test program.

// glibc keeps a copy of LOCPATH, split for searching, that newlocale() never
// frees; the tests set LOCPATH to reach their decimal-comma locale.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

// A child of a forked test (the file-size limit runs its body in one) may
// start threads of its own; ThreadSanitizer would otherwise end it at once.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
