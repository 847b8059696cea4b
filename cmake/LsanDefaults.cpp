// Linked into every program of the sanitizer build: LeakSanitizer asks for its
// default options here before it reads LSAN_OPTIONS, so a program reads the
// project's suppressions whoever starts it (ctest, a script, someone quitting
// the tray program). LSAN_OPTIONS=suppressions=<file> still replaces them.

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "suppressions=" TOLVIK_LSAN_SUPPRESSIONS;
}
