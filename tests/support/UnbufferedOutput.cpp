// Linked into every test program of the Windows build: standard output and error unbuffered
// from before main, so that a program that starts and then crashes under wine has always
// written something (scripts/wine-run.sh tries a run again only when nothing was written).
// Runs once, on the loading thread, before main.
#include <cstdio>

namespace {

[[maybe_unused]] const bool unbuffered = [] {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}();

} // namespace
