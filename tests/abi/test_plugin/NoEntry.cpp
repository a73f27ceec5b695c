// A loadable file that is no plug-in: it exports a function, but not QZ_GetFactory.
#if defined(_WIN32)
#define NO_ENTRY_EXPORT __declspec(dllexport)
#else
#define NO_ENTRY_EXPORT __attribute__((visibility("default")))
#endif

extern "C" NO_ENTRY_EXPORT int plinthNotAPlugin()
{
    return 1;
}
