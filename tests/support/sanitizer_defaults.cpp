// Linked into every test program.

// glibc keeps a copy of LOCPATH, split for searching, that newlocale() never
// frees; the tests set LOCPATH to reach their decimal-comma locale.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
