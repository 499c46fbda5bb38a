#include <orrery/orrery.h>

// __DATE__ is "Mmm dd yyyy" with a blank before one-digit days and __TIME__
// is "hh:mm:ss": together exactly the 20-character stamp hosts expect.
static const char kBuildStamp[] = __DATE__ " " __TIME__;
static_assert(sizeof(kBuildStamp) == 21, "the build stamp is 20 characters");

extern "C" ORRERY_API const char* extern_BuildTime(void) {
    return kBuildStamp;
}
