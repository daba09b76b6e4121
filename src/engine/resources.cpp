#include "engine/resources.h"

#include <QtGlobal>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initBundle()
{
    Q_INIT_RESOURCE(engine);
}

namespace engine {

void initEngineResources()
{
    static const bool done = (initBundle(), true);
    (void)done;
}

} // namespace engine
