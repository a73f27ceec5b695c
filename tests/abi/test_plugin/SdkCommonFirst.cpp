// The SDK's common code compiled as the first object of a test plug-in file, so that its
// static initialisation (the clean-up object) runs before the test module's registration.
#include "qz_sdk_common.cpp"
