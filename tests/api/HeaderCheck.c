/* Compiled as C11 with every warning an error: the public header and the
 * driver's must serve a C host (run.h's static assertions hold in C too).
 * The function reports the record sizes the C compiler sees. */
#include <orrery/orrery.h>
#include <orrery/run.h>

size_t orrery_c_record_sizes(size_t* parameters, size_t* collision) {
    *parameters = sizeof(SimulationParameters);
    *collision = sizeof(CollisionRecord);
    return sizeof(BodyData);
}
