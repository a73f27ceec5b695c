// A loadable file that is not a plug-in: it exports a function, but no QZ_GetFactory.
extern "C" __attribute__((visibility("default"))) int plinthTestNotAFactory() { return 42; }
