/* Compiled as C11 with every warning an error: the public header must serve
 * a C host. The function reports the record sizes the C compiler sees. */
#include <orrery/orrery.h>

size_t orrery_c_record_sizes(size_t* parameters, size_t* collision) {
    *parameters = sizeof(SimulationParameters);
    *collision = sizeof(CollisionRecord);
    return sizeof(BodyData);
}
